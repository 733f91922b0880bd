#!/bin/sh
# Without a display the program ends at once with status 255 and one line
# on stderr that says why: no abort, no core dump. DISPLAY not set, a
# DISPLAY that names no display, a display that is not there, an X server
# that refuses the connection (it wants a cookie the program lacks), a
# screen the live server does not have, and a QT_QPA_PLATFORM that names no
# platform plugin.
bin="$1"
. "$(dirname "$0")/../support/one_line_exit.sh"
fail=0
work=$(mktemp -d)
xvfb=""
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT INT TERM

# A server that admits only clients with its cookie.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
xauth -f "$work/auth" add :0 . "$cookie" 2>/dev/null
Xvfb -displayfd 3 -auth "$work/auth" -nolisten tcp -nolisten unix 3>"$work/display" 2>/dev/null &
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

# With the cookie the server takes the connection, on its one screen: the
# line is the same with no LANG, in C and in German.
xauth -f "$work/auth" add "$refusing" . "$cookie" 2>/dev/null
err="$work/err"
here=$(dirname "$0")
for loc in none C de_DE.UTF-8; do
    case $loc in
    none) run="env -u LANG -u LC_ALL" ;;
    C) run="env LANG=C LC_ALL=C" ;;
    *) run="$here/with-locale.sh $loc" ;;
    esac
    $run env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XAUTHORITY="$work/auth" DISPLAY="$refusing.1" timeout 20 "$bin" \
        2>"$err"
    check_one_line "DISPLAY '$refusing.1' (one screen), locale $loc" $? "$err" \
        "the display \"$refusing.1\" has no screen 1"
done

# QT_QPA_PLATFORM | expected words
while IFS='|' read -r platform words; do
    env -u WAYLAND_DISPLAY XAUTHORITY="$work/auth" DISPLAY="$refusing" QT_QPA_PLATFORM="$platform" timeout 20 "$bin" \
        2>"$err"
    check_one_line "QT_QPA_PLATFORM '$platform'" $? "$err" "$words"
done <<'EOF2'
%s%n|Could not find the Qt platform plugin "%s%n"
no-such-plugin|Could not find the Qt platform plugin "no-such-plugin"
EOF2
exit $fail
