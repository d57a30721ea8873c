#!/usr/bin/env bash
# Builds the benchmarks, runs them and prints one table of every figure
# beside its baseline with the ratio.
#
#   scripts/bench.sh
#
# The host benchmarks (bench/, Google Benchmark) are built in an optimised
# host configuration of their own (clang, -O2, no sanitizer) in
# $KESTRINE_BUILD/bench-host; the win32 configuration is built in
# $KESTRINE_BUILD/win32, and its bench program, when it has one, runs under
# Wine in a private prefix. Figures of a loaded machine vary: the ratios
# compare runs of the same program in the same minute. Environment:
# KESTRINE_BUILD (build root, default ./build), KESTRINE_BENCH_FILTER (a
# Google Benchmark filter for the host benchmarks), KESTRINE_BENCH_WIN32=0
# (host benchmarks only).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/setup.sh"
. "$top/scripts/wine.sh"
build=${KESTRINE_BUILD:-$top/build}
win32=${KESTRINE_BENCH_WIN32:-1}
jobs=$(( $(nproc) < 4 ? $(nproc) : 4 ))

log() { printf '== %s\n' "$*"; }

build_config() {
  local name=$1; shift
  log "configure $name"
  cmake -S "$top" -B "$build/$name" "$@" >"$build/$name.bench-configure.log" 2>&1 ||
    { cat "$build/$name.bench-configure.log"; return 1; }
  log "build $name"
  cmake --build "$build/$name" -j "$jobs" >"$build/$name.bench-build.log" 2>&1 ||
    { tail -n 60 "$build/$name.bench-build.log"; return 1; }
}

needs=(cmake make python3 gtest clang benchmark)
[ "$win32" = 1 ] && needs+=(mingw wine wine32 pgrep)
kestrine_require "${needs[@]}"
mkdir -p "$build"

build_config bench-host -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG"
log "run host benchmarks"
"$build/bench-host/bench/kestrine_bench_host" --benchmark_format=console \
  --benchmark_out="$build/bench-host.json" --benchmark_out_format=json \
  ${KESTRINE_BENCH_FILTER:+--benchmark_filter="$KESTRINE_BENCH_FILTER"} >&2

inputs=("$build/bench-host.json")
if [ "$win32" = 1 ]; then
  build_config win32 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake"
  program=$(find "$build/win32/bench" -name kestrine_bench_win32.exe 2>/dev/null | head -n 1)
  if [ -n "$program" ]; then
    kestrine_start_wine "$build/bench-wineprefix"
    log "run win32 benchmarks under Wine"
    wine "$program" --json "$(winepath -w "$build/bench-win32.json" 2>/dev/null)" </dev/null >&2
    inputs+=("$build/bench-win32.json")
  else
    log "the win32 configuration has no bench program"
  fi
fi

log "figures"
python3 "$top/scripts/bench_table.py" "${inputs[@]}"
