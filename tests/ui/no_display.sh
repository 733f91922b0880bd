#!/bin/sh
# Without a display the program ends at once with status 255 and one line
# on stderr: no abort, no core dump. Also with a display that is not there.
bin="$1"
fail=0
for display in "" ":97"; do
    err=$(mktemp)
    if [ -z "$display" ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$bin" 2>"$err"
    else
        env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" timeout 20 "$bin" 2>"$err"
    fi
    rc=$?
    lines=$(wc -l <"$err")
    if [ "$rc" -ne 255 ] || [ "$lines" -ne 1 ]; then
        echo "DISPLAY='$display': status $rc, $lines lines on stderr:"
        cat "$err"
        fail=1
    fi
    rm -f "$err"
done
exit $fail
