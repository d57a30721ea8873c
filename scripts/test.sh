#!/usr/bin/env bash
# Builds every configuration of Kestrine and runs all of its tests.
#
#   scripts/test.sh
#
# On a fresh Debian machine it first installs what is missing. Configurations:
#   win32      the product (mingw-w64 i686, static), tests run under Wine
#   host-asan  the plain C++ libraries under AddressSanitizer and
#              UndefinedBehaviorSanitizer, with the libFuzzer targets
#   host-tsan  the same libraries under ThreadSanitizer
# Environment: KESTRINE_BUILD (build root, default ./build), KESTRINE_CONFIGS
# (a subset of the three names), KESTRINE_FUZZ_SECONDS (unset: each fuzzer
# makes a fixed number of runs from a fixed seed; n: n seconds from a random
# seed).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/setup.sh"
. "$top/scripts/wine.sh"
build=${KESTRINE_BUILD:-$top/build}
configs=${KESTRINE_CONFIGS:-win32 host-asan host-tsan}
fuzz_seconds=${KESTRINE_FUZZ_SECONDS:-}
jobs=$(nproc)

log() { printf '== %s\n' "$*"; }

configure_and_build() {
  local name=$1 dir=$build/$1
  local args=(-S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case $name in
    win32) args+=(-DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake") ;;
    host-asan) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                      -DKESTRINE_SANITIZE=address,undefined -DKESTRINE_FUZZ=ON
                      -DKESTRINE_FUZZ_SECONDS="$fuzz_seconds") ;;
    host-tsan) args+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                      -DKESTRINE_SANITIZE=thread) ;;
    *) echo "unknown configuration $name" >&2; exit 2 ;;
  esac
  log "configure $name"
  cmake "${args[@]}" >"$build/$name.configure.log" 2>&1 || { cat "$build/$name.configure.log"; return 1; }
  log "build $name"
  cmake --build "$dir" -j "$jobs" >"$build/$name.build.log" 2>&1 || { tail -n 60 "$build/$name.build.log"; return 1; }
}

main() {
  local needs=(cmake make python3 gtest)
  case " $configs " in *" win32 "*) needs+=(mingw wine wine32 xvfb pgrep) ;; esac
  case " $configs " in *" host-"*) needs+=(clang fuzzer) ;; esac
  case " $configs " in *" host-asan "*) needs+=(benchmark) ;; esac
  kestrine_require "${needs[@]}"
  mkdir -p "$build"
  for c in $configs; do configure_and_build "$c"; done
  # A machine that cannot run 32-bit x86 programs builds the win32
  # configuration but cannot run its tests; it says so, and runs the rest.
  local run=$configs skipped=""
  case " $configs " in *" win32 "*)
    if kestrine_wine_runs; then
      kestrine_start_wine "$build/wineprefix"
    else
      run=$(printf '%s\n' $configs | grep -vx win32 | tr '\n' ' ')
      skipped="win32 built, its tests not run: this machine cannot run 32-bit x86 programs"
      log "$skipped"
    fi ;;
  esac

  # The configurations' test runs are independent: run them side by side.
  local pids=() names=() rc=0
  for c in $run; do
    ctest --test-dir "$build/$c" -j "$jobs" --output-on-failure --timeout 600 \
      >"$build/$c.ctest.log" 2>&1 &
    pids+=($!); names+=("$c")
  done
  for i in "${!pids[@]}"; do
    local c=${names[$i]} one=0
    wait "${pids[$i]}" || one=$?
    log "ctest $c"
    if [ "$one" -ne 0 ]; then
      head -n 3000 "$build/$c.ctest.log"
      rc=1
    fi
    grep -E 'tests passed|tests failed' "$build/$c.ctest.log" || true
    # The soak, the fault runs and the fuzzers print one line of figures each; ctest keeps
    # a passing test's output in its log only.
    grep -hE '^(soak|faults|launcher road faults|fuzz): ' \
      "$build/$c/Testing/Temporary/LastTest"*.log 2>/dev/null || true
  done
  [ -z "$skipped" ] || log "$skipped"
  if [ $rc -eq 0 ]; then
    [ -z "$skipped" ] && log "all configurations passed" || log "every configuration run passed"
  else
    log "FAILED"
  fi
  return $rc
}

main "$@"
