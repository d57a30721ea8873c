#!/bin/sh
# Runs a command with a display of its own, for the tests that need real
# windows:
#
#   run_with_display.sh <seconds> <command> [arguments...]
#
# A private Xvfb server picks a free display number itself (-displayfd), so
# concurrent runs never race for one; the command gets DISPLAY for it and at
# most <seconds> to finish. The server (and a command still running) is
# stopped when the script ends, however it ends. The command's exit status is
# the script's (124 when it ran out of time).
set -u
limit=$1
shift
server=
command=
numberfile=$(mktemp) || exit 1

cleanup() {
  [ -n "$command" ] && kill "$command" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -f "$numberfile"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numberfile" </dev/null >/dev/null 2>&1 &
server=$!

# The server writes its display number once it accepts clients.
tries=0
while [ ! -s "$numberfile" ]; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run_with_display: Xvfb did not start" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ $tries -gt 200 ]; then
    echo "run_with_display: Xvfb gave no display within 20 s" >&2
    exit 1
  fi
  sleep 0.1
done
display=$(head -n 1 "$numberfile")

DISPLAY=:$display timeout -k 5 "$limit" "$@" &
command=$!
wait "$command"
status=$?
command=
exit $status
