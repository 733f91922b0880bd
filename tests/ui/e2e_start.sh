#!/bin/bash
# The program starts on every try as the first client of a fresh X server
# that resets when its last client goes (no -noreset, as under xinit,
# startx and xvfb-run), on a machine kept busy: each of COUNT starts (60 by
# default) shows the window.
#   e2e_start.sh TEMPIX [COUNT]
# The harness itself never connects before the program has: it watches the
# server's audit log for the program's connection and only then polls for
# the window, so that it is never the client whose leaving resets the server
# under the program. Everything runs on two CPUs, two of them kept busy.
set -u
bin="$1"
count="${2:-60}"
work=$(mktemp -d)
busy=""
xvfb=""
app=""
cleanup() {
    for p in $app $xvfb $busy; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"

# Two CPUs this process may use, as "A,B".
cpus=$(awk '/^Cpus_allowed_list/ {
    n = split($2, parts, ",")
    for (i = 1; i <= n && got < 2; i++) {
        m = split(parts[i], r, "-")
        for (c = r[1]; c <= (m > 1 ? r[2] : r[1]) && got < 2; c++) list = list (got++ ? "," : "") c
    }
    print list
}' /proc/self/status)
if command -v taskset >/dev/null && [ -n "$cpus" ]; then
    taskset -pc "$cpus" $$ >/dev/null
fi
# Two busy processes beside it, bounded in case the cleanup is missed.
for _ in 1 2; do
    timeout 300 sh -c 'while :; do :; done' &
    busy="$busy $!"
done

failed=0
harness_missed=0
first_failure=""
for i in $(seq "$count"); do
    : >"$work/display"
    Xvfb -displayfd 3 -audit 4 -screen 0 800x600x24 -nolisten tcp -nolisten unix 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb=$!
    for _ in $(seq 200); do
        [ -s "$work/display" ] && break
        sleep 0.05
    done
    if [ ! -s "$work/display" ]; then
        echo "harness: Xvfb did not start: $(cat "$work/xvfb.log")"
        exit 1
    fi
    export DISPLAY=":$(cat "$work/display")"
    "$bin" 2>"$work/stderr" &
    app=$!

    # Until the program is connected, nothing else may connect.
    connected=0
    for _ in $(seq 400); do
        grep -q "connected from .*pid=$app )" "$work/xvfb.log" && connected=1 && break
        kill -0 "$app" 2>/dev/null || break
        sleep 0.025
    done
    shown=0
    if [ "$connected" -eq 1 ]; then
        for _ in $(seq 200); do
            if [ -n "$(xdotool search --name ' BPM - Tempix 0\.99p$' 2>/dev/null)" ]; then
                shown=1
                break
            fi
            kill -0 "$app" 2>/dev/null || break
            sleep 0.05
        done
    fi
    if [ "$shown" -eq 1 ]; then
        kill "$app"
        wait "$app" 2>/dev/null
    else
        kill "$app" 2>/dev/null
        wait "$app" 2>/dev/null
        rc=$?
        if kill -0 "$xvfb" 2>/dev/null && [ "$rc" -eq 255 ]; then
            failed=$((failed + 1))
            [ -n "$first_failure" ] || first_failure="start $i: status $rc, stderr: $(cat "$work/stderr")"
        else
            # Not shown, but the program did not give up either: the
            # server went away, or the program was still starting.
            harness_missed=$((harness_missed + 1))
            echo "start $i: no window, program status $rc, server log: $(grep -v '^_XSERVTrans' "$work/xvfb.log" | tail -3)"
        fi
    fi
    app=""
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=""
done

echo "$count starts: $failed failed, $harness_missed missed by the harness"
[ "$failed" -eq 0 ] || {
    echo "FAIL: the window did not appear on $failed of $count starts; first: $first_failure"
    exit 1
}
[ "$harness_missed" -eq 0 ] || {
    echo "FAIL (harness): $harness_missed starts were not seen through; see above"
    exit 1
}
echo ok
