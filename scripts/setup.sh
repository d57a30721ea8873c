# Sourced by the scripts: installs the Debian packages that the build and
# the tests call, on a machine that may hold nothing but git.
#
#   kestrine_require <need>...
#
# Each need is a program or file the scripts use, checked first; what is
# missing is installed with apt-get (adding the i386 architecture first when
# wine32 is wanted). Whatever is still missing afterwards stops the script
# with one line naming it.

# need -> "check package..." (a check is a command name, or a path glob
# starting with /, or dpkg:<package>).
kestrine_need() {
  case $1 in
    cmake)     echo "cmake cmake" ;;
    make)      echo "make make" ;;
    python3)   echo "python3 python3" ;;
    clang)     echo "clang++ clang" ;;
    fuzzer)    echo "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a libclang-rt-14-dev" ;;
    gtest)     echo "/usr/src/googletest/CMakeLists.txt googletest" ;;
    benchmark) echo "/usr/lib/x86_64-linux-gnu/cmake/benchmark/benchmarkConfig.cmake libbenchmark-dev" ;;
    mingw)     echo "i686-w64-mingw32-g++-posix g++-mingw-w64-i686-posix" ;;
    wine)      echo "wine wine wine64" ;;
    wine32)    echo "dpkg:wine32:i386 wine32:i386" ;;
    xvfb)      echo "Xvfb xvfb xauth" ;;
    pgrep)     echo "pgrep procps" ;;
    *) echo "kestrine_require: unknown need $1" >&2; return 2 ;;
  esac
}

kestrine_has() {
  local check=$1
  case $check in
    dpkg:*) dpkg -s "${check#dpkg:}" >/dev/null 2>&1 ;;
    /*) compgen -G "$check" >/dev/null ;;
    *) command -v "$check" >/dev/null 2>&1 ;;
  esac
}

kestrine_require() {
  local need entry check want=() missing=() i386=0
  for need in "$@"; do
    entry=$(kestrine_need "$need") || exit 2
    check=${entry%% *}
    kestrine_has "$check" && continue
    want+=(${entry#* })
    [ "$need" = wine32 ] && i386=1
  done
  if [ ${#want[@]} -gt 0 ]; then
    printf '== installing %s\n' "${want[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if [ $i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
    apt-get update -q >/dev/null
    apt-get install -y -q --no-install-recommends "${want[@]}" >/dev/null ||
      echo "apt-get could not install everything: ${want[*]}" >&2
  fi
  for need in "$@"; do
    entry=$(kestrine_need "$need")
    kestrine_has "${entry%% *}" || missing+=("$need (${entry#* })")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "missing after installation: ${missing[*]}" >&2
    exit 1
  fi
}
