#!/usr/bin/env bash
# The game's command line: bad surroundings give one line and a clean non-zero exit; a window
# game plays by itself with --autoplay and writes its screenshots with --capture.
#   app-checks.sh DOUBLE_SIX XVFB_RUN
set -uo pipefail
if [ "${1:-}" = --help ] || [ "${1:-}" = -h ]; then
  echo "usage: app-checks.sh DOUBLE_SIX XVFB_RUN: checks the game's command line and a window game"
  exit 0
fi
if [ $# -ne 2 ]; then
  echo "app-checks.sh: needs the double-six program and the xvfb-run.sh script; usage: app-checks.sh DOUBLE_SIX XVFB_RUN" >&2
  exit 2
fi
app=$1
xvfb=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_one_line NAME EXPECTED_STATUS PATTERN COMMAND...: the command exits with the status and
# writes exactly one line to stderr, matching the pattern.
expect_one_line() {
  local name=$1 want=$2 pattern=$3
  shift 3
  "$@" >"$work/out" 2>"$work/err"
  local status=$?
  local lines
  lines=$(grep -vc '^$' "$work/err")
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit status $status, expected $want; stderr: $(cat "$work/err")"
  elif [ "$lines" -ne 1 ] || ! grep -q "$pattern" "$work/err"; then
    fail "$name: expected one line matching '$pattern', got: $(cat "$work/err")"
  else
    echo "ok: $name: $(cat "$work/err")"
  fi
}

expect_one_line "no display" 1 "no display" env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$app"
# Mesa offering no OpenGL ES above 2.0 stands for a driver without OpenGL ES 3.
expect_one_line "no OpenGL ES 3" 1 "no OpenGL ES 3.0 context" \
  env MESA_GLES_VERSION_OVERRIDE=2.0 "$xvfb" "$app" --capture 0:"$work/never.png"
"$app" --size 10x10 >/dev/null 2>"$work/err"
[ $? -eq 2 ] || fail "a malformed --size did not exit with status 2"
"$app" --capture nonsense >/dev/null 2>"$work/err"
[ $? -eq 2 ] || fail "a malformed --capture did not exit with status 2"
"$app" --help >"$work/out" || fail "--help failed"
grep -q -- "--autoplay" "$work/out" || fail "--help does not list --autoplay"

# A two-player game with the hand-over, by taps, with screenshots; without an audio device it
# runs muted and says why. (Whole games to the winner, frame by frame, are the window tests'.)
"$xvfb" env SDL_AUDIODRIVER=none "$app" --autoplay two --time-scale 5 --seed 4 --size 640x360 \
  --capture 1:"$work/menu.png" --capture 30:"$work/late.png" --capture hand-over:"$work/hand-over.png" \
  >"$work/out" 2>"$work/err"
status=$?
if [ $status -ne 0 ]; then
  fail "autoplay exited with status $status: $(cat "$work/err")"
fi
grep -q "muted" "$work/err" || fail "no line says that the game runs muted: $(cat "$work/err")"
grep -Eq "autoplay: games [0-9]+ taps ([2-9]|[1-9][0-9]+) " "$work/out" || fail "autoplay made few taps: $(cat "$work/out")"
grep -Eq "missed 0 " "$work/out" || fail "autoplay taps chose nothing: $(cat "$work/out")"
for f in menu late hand-over; do
  if ! head -c 8 "$work/$f.png" 2>/dev/null | od -An -c | grep -q "P   N   G"; then
    fail "$f.png is not a PNG file"
  fi
done
cat "$work/out"

[ $failures -eq 0 ] || exit 1
echo "all app checks passed"
