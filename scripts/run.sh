#!/usr/bin/env bash
# Builds Kestrine.exe (the win32 configuration, into build/win32) and runs it
# under Wine on the main road:
#
#   scripts/run.sh                  against the test terminal: prints what the
#                                   terminal received (the registration, then
#                                   the run-function request with its
#                                   function, tails and panel) and the exit code
#   scripts/run.sh --no-terminal    without a terminal: the browser fallback
#                                   and the address it opened
#
# An environment (dev, beta or prod; default dev) may follow. Wine's browser
# helper is pointed at a recorder, so the address is printed, not opened.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/setup.sh"
. "$top/scripts/wine.sh"
kestrine_require cmake make python3 gtest mingw wine wine32 pgrep
build=${KESTRINE_BUILD:-$top/build}
mkdir -p "$build"

cmake -S "$top" -B "$build/win32" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >"$build/win32.run-configure.log" 2>&1 ||
  { cat "$build/win32.run-configure.log"; exit 1; }
cmake --build "$build/win32" -j "$(nproc)" --target Kestrine kestrine_road kestrine_test_terminal \
  >"$build/win32.run-build.log" 2>&1 || { tail -n 60 "$build/win32.run-build.log"; exit 1; }
echo "== built $build/win32/launcher/Kestrine.exe"

kestrine_wine_runs || exit 1
kestrine_start_wine "$build/run-wineprefix"
status=0
wine "$build/win32/launcher/kestrine_road.exe" "$@" </dev/null || status=$?
exit $status
