# Sourced by the scripts: one private Wine prefix with one persistent
# wineserver. A new prefix costs seconds once, and every Wine process then
# starts quickly. The server must be up before the first Wine process starts:
# a process that finds none starts a server of its own, which keeps the
# caller's output pipe open (ctest, $(...), a CI log would wait for it) and
# makes the persistent one give up.
#
#   kestrine_start_wine <prefix folder>
#
# exports WINEPREFIX and the quiet settings, starts the server, stops it when
# the calling script exits, and turns Wine's crash dialog off.

# Whether this machine runs 32-bit x86 programs, which Wine's 32-bit loader
# is: a kernel without 32-bit compatibility (as in some virtual machines)
# refuses it with "Exec format error". Says why on standard error when not.
kestrine_wine_runs() {
  local out
  out=$(wine --version 2>&1) && return 0
  echo "this machine cannot run 32-bit x86 programs, so Wine cannot run the win32 programs ($out)" |
    tr '\n' ' ' >&2
  echo >&2
  return 1
}

kestrine_wine_server_of_prefix() {
  local p
  for p in $(pgrep -x wineserver64; pgrep -x wineserver); do
    { tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" &&
      { echo "$p"; return 0; }
  done
  return 1
}

kestrine_start_wine() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  # A server left over from an earlier run must be gone before the new one
  # starts: one that is still going keeps the prefix's lock, the new server
  # gives up, and the old one then ends under the tests.
  wineserver -k >/dev/null 2>&1 || true
  timeout 30 wineserver -w >/dev/null 2>&1 || true
  # Every Wine process waits on this one single-threaded server for each
  # event, semaphore and window message; the other configurations' tests and
  # fuzzers beside the Wine tests must not starve it. Without the right to
  # raise a priority, nice runs it at the usual one.
  setsid nice -n -5 wineserver -p </dev/null >/dev/null 2>&1 &
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  local pid="" i
  for i in $(seq 200); do
    pid=$(kestrine_wine_server_of_prefix) && [ -S "$(readlink "/proc/$pid/cwd")/socket" ] && break
    pid=""
    sleep 0.1
  done
  [ -n "$pid" ] || { echo "wineserver did not start" >&2; return 1; }
  printf '== wine prefix %s (wineserver %s)\n' "$WINEPREFIX" "$pid"
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
    </dev/null >/dev/null 2>&1
}
