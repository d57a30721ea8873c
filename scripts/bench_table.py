#!/usr/bin/env python3
"""Prints one table of the benchmark figures with their baselines.

    bench_table.py HOST.json [WIN32.json]

Both files are in Google Benchmark's JSON form: {"benchmarks": [{"name",
"real_time", "time_unit", counters...}]}. Each figure is shown beside the
baseline measured in the same run, with the ratio:
  ber_encode/N, ber_decode/N, frame_generate/N, frame_parse/N
      bandwidth beside memcpy of the same octets (ratio: % of memcpy's);
      BER figures also per property, so that linearity shows;
  schema_write/N, schema_read/N
      time beside the bare BER encode / decode of N properties (ratio: x);
  win32/frame_parse/S beside win32/memcpy/S (% of memcpy's bandwidth);
  win32/round_trip/run_function beside win32/raw_pipe_echo of its frame
      size, or the nearest one (ratio: x of the echo's time).
Figures without a baseline are listed with none.
"""
import json
import sys

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def load(path):
    with open(path) as f:
        data = json.load(f)
    figures = {}
    for b in data.get("benchmarks", []):
        if b.get("run_type", "iteration") != "iteration" or "error_occurred" in b:
            continue
        b["ns"] = float(b["real_time"]) * UNITS.get(b.get("time_unit", "ns"), 1.0)
        figures[b["name"]] = b
    return figures


def octets(b):
    for key in ("octets", "bytes", "frame_bytes"):
        if key in b:
            return float(b[key])
    return None


def bandwidth(b):
    n = octets(b)
    if "bytes_per_second" in b:
        return float(b["bytes_per_second"])
    return n * 1e9 / b["ns"] if n and b["ns"] > 0 else None


def gbs(b):
    v = bandwidth(b)
    return "%.3f GB/s" % (v / 1e9) if v else "-"


def ns(b):
    v = b["ns"]
    return "%.1f ns" % v if v < 1e4 else "%.2f us" % (v / 1e3)


def heap(b):
    return "%.2f" % float(b["heap_calls"]) if "heap_calls" in b else "-"


def size_key(name):
    tail = name.rsplit("/", 1)[-1]
    return int(tail) if tail.isdigit() else -1


def rows(figs):
    out = []
    order = ["ber_encode", "ber_decode", "schema_write", "schema_read",
             "frame_generate", "frame_parse"]
    names = sorted(figs, key=lambda n: (order.index(n.split("/")[0])
                                        if n.split("/")[0] in order else len(order),
                                        n.split("/")[0], size_key(n)))
    for name in names:
        b = figs[name]
        kind = name.split("/")[0]
        n = size_key(name)
        if kind in ("ber_encode", "ber_decode", "frame_generate", "frame_parse"):
            base = figs.get("memcpy/%d" % int(octets(b))) if octets(b) else None
            value = "%s  %s" % (ns(b), gbs(b))
            if kind.startswith("ber") and n > 0:
                value += "  %.1f ns/property" % (b["ns"] / n)
            if base:
                ratio = "%.2f %%" % (100.0 * bandwidth(b) / bandwidth(base))
                out.append((name, value, heap(b), base["name"], "%s  %s" % (ns(base), gbs(base)), ratio))
            else:
                out.append((name, value, heap(b), "-", "-", "-"))
        elif kind in ("schema_write", "schema_read"):
            base = figs.get(("ber_encode/%d" if kind == "schema_write" else "ber_decode/%d") % n)
            value = "%s  %s" % (ns(b), gbs(b))
            if base:
                out.append((name, value, heap(b), base["name"], ns(base),
                            "%.2f x" % (b["ns"] / base["ns"])))
            else:
                out.append((name, value, heap(b), "-", "-", "-"))
    return out


def win32_rows(figs):
    out = []
    echoes = sorted((n for n in figs if n.startswith("win32/raw_pipe_echo/")), key=size_key)
    for name in sorted(figs, key=lambda n: (n.split("/")[1], size_key(n))):
        b = figs[name]
        if name.startswith("win32/frame_parse/"):
            base = figs.get("win32/memcpy/%d" % size_key(name))
            value = "%s  %s" % (ns(b), gbs(b))
            if base:
                out.append((name, value, "-", base["name"], "%s  %s" % (ns(base), gbs(base)),
                            "%.2f %%" % (100.0 * bandwidth(b) / bandwidth(base))))
            else:
                out.append((name, value, "-", "-", "-", "-"))
        elif name.startswith("win32/round_trip/"):
            size = octets(b)
            base = None
            if echoes:
                base = figs[min(echoes, key=lambda e: abs(size_key(e) - (size or 0)))]
            if base:
                out.append((name, ns(b), "-", base["name"], ns(base), "%.2f x" % (b["ns"] / base["ns"])))
            else:
                out.append((name, ns(b), "-", "-", "-", "-"))
    return out


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    table = [("figure", "measured", "heap calls/op", "baseline", "baseline measured", "ratio")]
    table += rows(load(argv[1]))
    if len(argv) > 2:
        table += win32_rows(load(argv[2]))
    widths = [max(len(r[i]) for r in table) for i in range(len(table[0]))]
    for i, r in enumerate(table):
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
