#!/bin/sh
# The metronome's timing with the real binary: at 120, 130 and 296 BPM in
# Audio mode the click is switched on from the keyboard, its output recorded
# from its JACK port for SECONDS (default 32) while every timer callback is
# traced (the benchmark's own build of the program, tempix_traced);
# click_report then prints the table and draws the plot.
# Usage: bench/click/run.sh BUILD_DIR [PNG] [SECONDS]
#   PNG defaults to docs/click-onsets.png in the source tree.
# It starts its own JACK server (dummy driver) and X server; run it by hand.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [PNG] [SECONDS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
png=${2:-$root/docs/click-onsets.png}
seconds=${3:-32}

if [ -z "${TPX_CLICK_BENCH_JACK:-}" ]; then
    TPX_CLICK_BENCH_JACK=1 exec "$root/tests/support/with-jackd.sh" "$here/run.sh" "$build" "$png" "$seconds"
fi

. "$root/tests/support/xvfb.sh"
start_xvfb 1024 768
trace="$TEST_DIR/trace.txt"
start_tempix "$build/bench/click/tempix_traced" TPX_TIMER_TRACE="$trace"
xdotool windowfocus --sync "$wid"
sleep 0.3
# From the edit box to the toggle and back, which selects the box's text.
xdotool key Tab shift+Tab

runs=""
for tempo in 120 130 296; do
    xdotool type --delay 80 "$tempo"
    wait_title "$wid" "$tempo BPM - Tempix 0.99p"
    xdotool key Tab space
    echo "recording ${seconds} s at $tempo BPM" >&2
    "$build/bench/click/click_rec" "$TEST_DIR/onsets$tempo.txt" "$seconds" "$app" ||
        fail "no recording at $tempo BPM: $(cat "$TEST_DIR/stderr")"
    # Off, and paused for more than two beats, so the next run starts a
    # grid of its own; then back to the edit box.
    xdotool key space
    sleep 1.5
    xdotool key shift+Tab
    runs="$runs $tempo $TEST_DIR/onsets$tempo.txt"
done

xdotool key --window "$wid" alt+F4 2>/dev/null
wait_exit "$app" || fail "exit code $?"
# shellcheck disable=SC2086
"$build/bench/click/click_report" "$trace" "$png" $runs
