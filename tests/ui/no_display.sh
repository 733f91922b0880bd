#!/bin/sh
# Without a display the program ends at once with status 255 and one line
# on stderr that says why: no abort, no core dump. DISPLAY not set, a
# DISPLAY that names no display, a display that is not there, and an X
# server that refuses the connection (it wants a cookie the program lacks).
bin="$1"
. "$(dirname "$0")/../support/one_line_exit.sh"
fail=0
work=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT INT TERM

# A server that admits only clients with its cookie.
xauth -f "$work/auth" add :0 . "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" 2>/dev/null
Xvfb -displayfd 3 -auth "$work/auth" -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
refusing=":$(cat "$work/display")"
[ -s "$work/display" ] || { echo "harness: Xvfb did not start"; exit 1; }

# display | expected words in the line
while IFS='|' read -r display words; do
    err="$work/err"
    if [ "$display" = "-" ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$bin" 2>"$err"
    else
        [ "$display" = "refusing" ] && display=$refusing
        env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XAUTHORITY="$work/none" DISPLAY="$display" timeout 20 "$bin" 2>"$err"
    fi
    check_one_line "DISPLAY '$display'" $? "$err" "$words"
done <<'EOF2'
-|DISPLAY is not set
:97|the display ":97" does not answer
refusing|refuses the connection: Authorization required
no-display-here|is no display name
EOF2
exit $fail
