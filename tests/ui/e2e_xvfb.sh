#!/bin/sh
# The real binary in a real X server: it starts centred with the tempo
# title, a typed tempo and a wheel turn reach the title, the click runs
# silently without any sound or MIDI service, nothing is printed, and
# closing it ends it with exit code 0.
set -u
bin="$1"
. "$(dirname "$0")/../support/xvfb.sh"
W=1024
H=768
start_xvfb $W $H

start_tempix "$bin"
[ "$(xdotool getwindowname "$wid")" = "120 BPM - Tempix 0.99p" ] || fail "title '$(xdotool getwindowname "$wid")'"

eval "$(xdotool getwindowgeometry --shell "$wid")"
# shellcheck disable=SC2154
[ "$X" -eq $(((W - WIDTH) / 2)) ] || fail "left edge $X for width $WIDTH"
# shellcheck disable=SC2154
[ "$Y" -eq $(((H - HEIGHT) / 2)) ] || fail "top edge $Y for height $HEIGHT"

xdotool windowfocus --sync "$wid"
sleep 0.3
xdotool type --delay 80 90
wait_title "$wid" "90 BPM - Tempix 0.99p"

xdotool mousemove --window "$wid" 30 30 click 4
wait_title "$wid" "91 BPM - Tempix 0.99p"

# The click on and off again: with no sound server, no sound card and no
# MIDI here it runs silently.
xdotool key Tab space
sleep 0.7
xdotool key space

xdotool key alt+F4
wait_exit "$app"
rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc"
[ -s "$TEST_DIR/stderr" ] && fail "printed on stderr: $(cat "$TEST_DIR/stderr")"
echo "ok"
