#!/usr/bin/env bash
# Builds the win32 configuration of Kestrine (the product) into ./build/win32.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/setup.sh"
kestrine_require cmake make python3 mingw gtest
build=${KESTRINE_BUILD:-$top/build}
cmake -S "$top" -B "$build/win32" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$build/win32" -j "$(nproc)"
echo "built: $build/win32"
