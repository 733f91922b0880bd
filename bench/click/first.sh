#!/bin/sh
# The first click of a run on JACK (dummy driver), with the real program (the
# benchmark's build with its timer callbacks traced, tempix_traced): at 120
# BPM (500 ms), on the program's first run and on a run after 8 s off (the
# output closed for the silence), the interval from the first click to the
# second and from the second to the third, each click's lag from its beat's
# grid time (the first beat of a run is the run's first timer callback, in
# whole milliseconds), and the time from the toggle to the first click.
# The recorder runs from before the toggle and connects the program's output
# port as soon as it comes (with the first sound).
# Usage: bench/click/first.sh BUILD_DIR [RUNS]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [RUNS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
runs=${2:-3}
if [ -z "${TPX_CLICK_BENCH_JACK:-}" ]; then
    TPX_CLICK_BENCH_JACK=1 exec "$root/tests/support/with-jackd.sh" "$here/first.sh" "$build" "$runs"
fi
. "$root/tests/support/xvfb.sh"
start_xvfb 1024 768
# The monotonic clock, as click_rec and the trace write it.
mono_ns() { python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))'; }
# One recorded run: the toggle on, 3 s of clicks, off.
record() {
    out=$1
    "$build/bench/click/click_rec" "$out" 3 "tempix=$app:tempix" >/dev/null 2>"$out.err" &
    rec=$!
    sleep 0.3
    lines=$(wc -l <"$trace")
    t0=$(mono_ns)
    press 34 147
    wait "$rec" || echo "the recorder missed: $(cat "$out.err")"
    press 34 147
    echo "# toggle $t0" >>"$out"
    # The run's timer callbacks: "<monotonic ns> <callback ms>".
    tail -n +"$((lines + 1))" "$trace" | sed 's/^/# callback /' >>"$out"
}
report() {
    awk -v what="$1" '
        /^# toggle/ { t0 = $3 }
        /^# callback/ && !c1 { c1 = $3; ms1 = $4 }
        /^# connected tempix/ { conn = $4 }
        /^tempix / { n++; t[n] = $2 }
        END {
            if (n < 3) { print what ": fewer than 3 clicks recorded (the harness missed)"; exit }
            # The first beat lies on the callback time of the run'"'"'s first
            # callback: its millisecond began at c1 less the part of a
            # millisecond the callback came after it.
            g1 = (c1 - c1 % 1000000) - (int(c1 / 1000000) % 4294967296 - ms1) * 1000000
            printf "%s: toggle to first click %.1f ms (first callback to first click %.1f ms), intervals %.2f ms then %.2f ms, lag of click 1 %.2f ms, click 2 %.2f ms, click 3 %.2f ms%s\n",
                   what, (t[1] - t0) / 1e6, (t[1] - c1) / 1e6, (t[2] - t[1]) / 1e6, (t[3] - t[2]) / 1e6,
                   (t[1] - g1) / 1e6, (t[2] - g1 - 500e6) / 1e6, (t[3] - g1 - 1000e6) / 1e6,
                   t[1] - conn < 6e6 ? " (the first click began within 6 ms of the recorder'"'"'s connection: it may have begun before it)" : ""
        }' "$2"
}
trace="$TEST_DIR/trace.txt"
for i in $(seq "$runs"); do
    : >"$trace"
    start_tempix "$build/bench/click/tempix_traced" TPX_TIMER_TRACE="$trace"
    xdotool windowfocus --sync "$wid"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    press() { xdotool mousemove --window "$wid" $(($1 * WIDTH / 164)) $(($2 * HEIGHT / 170)) click 1; }
    record "$TEST_DIR/first-$i.txt"
    report "run $i, first run" "$TEST_DIR/first-$i.txt"
    sleep 8
    record "$TEST_DIR/again-$i.txt"
    report "run $i, after 8 s off" "$TEST_DIR/again-$i.txt"
    # Through the server's keyboard, the window focused: Alt+F4 sent to the
    # window itself (xdotool key --window) reached the next program started
    # in the same server as well, which closed at once.
    xdotool windowfocus --sync "$wid" key alt+F4 2>/dev/null
    wait_exit "$app" || fail "exit code $?"
done
