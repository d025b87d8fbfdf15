#!/usr/bin/env bash
# Runs a command under a private Xvfb (1280x720x24, or $DS_XVFB_SCREEN; Mesa's software rendering) on a free display
# number that the server picks itself, and ends that server by its process id afterwards.
#   xvfb-run.sh COMMAND [ARGS...]
set -uo pipefail
if [ $# -eq 0 ] || [ "$1" = --help ] || [ "$1" = -h ]; then
  echo "usage: xvfb-run.sh COMMAND [ARGS...]: runs COMMAND under a private Xvfb"
  [ $# -eq 0 ] && exit 2
  exit 0
fi
fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
Xvfb -displayfd 3 -screen 0 "${DS_XVFB_SCREEN:-1280x720x24}" -nolisten tcp 3>"$fifo_dir/display" >"$fifo_dir/log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 200); do
  [ -s "$fifo_dir/display" ] && break
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "xvfb-run.sh: Xvfb did not start: $(tail -1 "$fifo_dir/log")" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$fifo_dir/display" ]; then
  echo "xvfb-run.sh: Xvfb did not report a display" >&2
  kill "$xvfb_pid" 2>/dev/null
  exit 1
fi
export DISPLAY=":$(head -1 "$fifo_dir/display")"
"$@"
status=$?
kill "$xvfb_pid" 2>/dev/null
wait "$xvfb_pid" 2>/dev/null
exit $status
