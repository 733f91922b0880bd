#!/bin/sh
# The real binary in a real X server: it starts centred with the tempo
# title, a typed tempo and a wheel turn reach the title, and closing it
# ends it with exit code 0.
set -u
bin="$1"
W=1024
H=768
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 ${W}x${H}x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    kill "$xpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
for _ in $(seq 100); do
    [ -s "$dir/display" ] && break
    sleep 0.1
done
export DISPLAY=":$(cat "$dir/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

fail() {
    echo "FAIL: $*"
    exit 1
}
title() { xdotool getwindowname "$wid"; }
wait_title() {
    for _ in $(seq 50); do
        [ "$(title)" = "$1" ] && return 0
        sleep 0.1
    done
    fail "title is '$(title)', expected '$1'"
}

"$bin" 2>"$dir/stderr" &
app=$!
wid=$(timeout 20 xdotool search --sync --name '^120 BPM - Tempix 0\.99p$' | head -n 1)
[ -n "$wid" ] || fail "no window titled '120 BPM - Tempix 0.99p'"

eval "$(xdotool getwindowgeometry --shell "$wid")"
# shellcheck disable=SC2154
[ "$X" -eq $(((W - WIDTH) / 2)) ] || fail "left edge $X for width $WIDTH"
# shellcheck disable=SC2154
[ "$Y" -eq $(((H - HEIGHT) / 2)) ] || fail "top edge $Y for height $HEIGHT"

xdotool windowfocus --sync "$wid"
sleep 0.3
xdotool type --delay 80 90
wait_title "90 BPM - Tempix 0.99p"

xdotool mousemove --window "$wid" 30 30 click 4
wait_title "91 BPM - Tempix 0.99p"

xdotool key alt+F4
for _ in $(seq 50); do
    kill -0 "$app" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$app" 2>/dev/null && fail "still running after Alt+F4"
wait "$app"
rc=$?
app=""
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "ok"
