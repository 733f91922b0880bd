#!/bin/sh
# shellcheck disable=SC2154 # $wid and $app are set by start_tempix
# The real binary under a real window manager (openbox) in a real X server:
# the whole window, the frame the manager draws included, opens centred on
# the screen, within a pixel.
set -u
bin="$1"
# shellcheck source=../support/xvfb.sh
. "$(dirname "$0")/../support/xvfb.sh"
W=1024
H=768
start_xvfb $W $H

command -v openbox >/dev/null || fail "harness: openbox is not installed (tools/deps/test.txt)"
mkdir -p "$TEST_DIR/home"
HOME="$TEST_DIR/home" XDG_CONFIG_HOME="$TEST_DIR/home" XDG_CACHE_HOME="$TEST_DIR/home" \
    openbox --sm-disable >"$TEST_DIR/wm.log" 2>&1 &
CLEANUP_PIDS="$CLEANUP_PIDS $!"
# The manager is ready once it has announced itself on the root window.
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
    fail "harness: openbox did not start: $(cat "$TEST_DIR/wm.log")"

start_tempix "$bin"

# The frame: the window's ancestor just below the root.
frame_of() {
    w=$1
    while :; do
        parent=$(xwininfo -tree -id "$w" | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p')
        root=$(xwininfo -tree -id "$w" | sed -n 's/^ *Root window id: \(0x[0-9a-f]*\).*/\1/p')
        [ -z "$parent" ] || [ "$parent" = "$root" ] && break
        w=$parent
    done
    echo "$w"
}
field() { xwininfo -id "$1" | sed -n "s/^ *$2: *\(-\{0,1\}[0-9]*\).*/\1/p"; }

# Wait until the manager has framed the window and the frame stays put.
frame=""
last=""
for _ in $(seq 50); do
    f=$(frame_of "$wid")
    if [ "$(printf '%d' "$f")" -ne "$(printf '%d' "$wid")" ]; then
        now="$(field "$f" 'Absolute upper-left X') $(field "$f" 'Absolute upper-left Y') $(field "$f" Width) $(field "$f" Height)"
        [ "$now" = "$last" ] && frame=$f && break
        last=$now
    fi
    sleep 0.1
done
[ -n "$frame" ] || fail "harness: openbox did not frame the window (last seen: '$last')"

# shellcheck disable=SC2086
set -- $last
x=$1 y=$2 fw=$3 fh=$4
# The frame must be larger than the window itself, or this shows nothing.
[ "$fh" -gt "$(field "$wid" Height)" ] || fail "harness: the frame adds no title bar"
dx=$((2 * x + fw - W))
dy=$((2 * y + fh - H))
# Twice the distance of the frame's centre from the screen's centre.
if [ "$dx" -lt -2 ] || [ "$dx" -gt 2 ]; then fail "frame ${fw}x$fh at left $x is off centre by $dx/2 px"; fi
if [ "$dy" -lt -2 ] || [ "$dy" -gt 2 ]; then fail "frame ${fw}x$fh at top $y is off centre by $dy/2 px"; fi

# Closed as a user does: the manager's close key asks the program.
xdotool windowactivate --sync "$wid"
xdotool key alt+F4
wait_exit "$app"
rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc"
echo "ok"
