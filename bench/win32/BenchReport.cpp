/*
 * Turns measured figures into text: a JSON document joined from strings, and a one-line summary
 * for a reader. Names pass through JsonString and measured values through JsonNumber or
 * std::to_string, so the joining code has only to place commas and indents. JsonReport writes the
 * context and then calls Entry for each figure; HumanLine reads the same Figure but scales its
 * times with Duration. No state is kept between calls.
 */
#include "BenchReport.h"

#include <cmath>
#include <cstdio>

namespace vantrel {
namespace bench {

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            json += escaped;
        } else {
            json += static_cast<char>(c);
        }
    }
    return json + "\"";
}

std::string JsonNumber(double value) {
    // JSON has no form for infinity or NaN; printf would write a word that a parser rejects.
    if (!std::isfinite(value)) return "0";
    char text[64];
    // Six significant digits in all: 1234567 gives 1.23457e+06.
    std::snprintf(text, sizeof text, "%.6g", value);
    // %g may give an exponent without a fraction ("1e+06"): valid JSON.
    return text;
}

namespace {

// The time of a figure in the unit that reads best.
std::string Duration(double ns) {
    char text[32];
    // The unit is chosen before rounding: 1500 gives "1.50 us", but 999.96 stays in nanoseconds
    // and gives "1000.0 ns".
    if (ns >= 1e6) {
        std::snprintf(text, sizeof text, "%.3f ms", ns / 1e6);
    } else if (ns >= 1e3) {
        std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f ns", ns);
    }
    return text;
}

std::string Entry(const Figure& f) {
    const Measurement& m = f.measurement;
    std::string json = "    {\n";
    // Only the name is quoted here, so value must be JSON text already. last drops the comma,
    // which JSON does not allow before a closing brace.
    const auto member = [&json](const std::string& name, const std::string& value, bool last = false) {
        json += "      " + JsonString(name) + ": " + value + (last ? "\n" : ",\n");
    };
    member("name", JsonString(f.name));
    member("run_name", JsonString(f.name));
    member("run_type", JsonString("iteration"));
    member("repetitions", std::to_string(m.runNs.size()));
    member("repetition_index", "0");
    member("threads", "1");
    member("iterations", std::to_string(m.operations));
    member("real_time", JsonNumber(m.medianNs));
    member("cpu_time", JsonNumber(m.medianCpuNs));
    member("time_unit", JsonString("ns"));
    member("min_time", JsonNumber(m.minNs));
    member("max_time", JsonNumber(m.maxNs));
    // This member closes the object unless counters follow it.
    member("runs", std::to_string(m.runNs.size()), f.counters.empty());
    for (std::size_t i = 0; i < f.counters.size(); ++i) {
        member(f.counters[i].first, JsonNumber(f.counters[i].second), i + 1 == f.counters.size());
    }
    return json + "    }";
}

}  // namespace

std::string JsonReport(const std::vector<ContextMember>& context, const std::vector<Figure>& figures) {
    std::string json = "{\n  \"context\": {\n";
    for (std::size_t i = 0; i < context.size(); ++i) {
        json += "    " + JsonString(context[i].first) + ": " + context[i].second +
                (i + 1 == context.size() ? "\n" : ",\n");
    }
    json += "  },\n  \"benchmarks\": [\n";
    for (std::size_t i = 0; i < figures.size(); ++i) {
        json += Entry(figures[i]) + (i + 1 == figures.size() ? "\n" : ",\n");
    }
    return json + "  ]\n}\n";
}

std::string HumanLine(const Figure& f) {
    const Measurement& m = f.measurement;
    std::string line = f.name + "  " + Duration(m.medianNs) + "/op  median of " + std::to_string(m.runNs.size()) +
                       " runs of " + std::to_string(m.operations) + " (" + Duration(m.minNs) + " .. " +
                       Duration(m.maxNs) + ")";
    for (const auto& counter : f.counters) {
        char value[64];
        if (counter.first == "bytes_per_second") {
            std::snprintf(value, sizeof value, "%.1f MB/s", counter.second / 1e6);
        } else if (counter.second == static_cast<double>(static_cast<long long>(counter.second))) {
            // A whole number is printed in full: 2000000 stays 2000000, where %.4g would give
            // 2e+06.
            std::snprintf(value, sizeof value, "%lld", static_cast<long long>(counter.second));
        } else {
            std::snprintf(value, sizeof value, "%.4g", counter.second);
        }
        line += "  " + counter.first + "=" + value;
    }
    return line;
}

}  // namespace bench
}  // namespace vantrel
