#!/bin/sh
# The metronome's timing with the real binary, side by side with jack_metro
# and klick: in Audio and Beep mode at 120, 130 and 296 BPM, the three
# metronomes click at once on one JACK server (dummy driver) and one
# recorder client records all three for SECONDS (default 60) while every
# timer callback of the program is traced (the benchmark's own build,
# tempix_traced). click_report then prints one table and draws the plot of
# onset deviation over time, the old 10 ms-callback rule (simulated over the
# same callbacks) against the recorded clicks.
# Usage: bench/click/run.sh BUILD_DIR [PNG] [SECONDS] [KEEP_DIR]
#   PNG defaults to docs/click-onsets.png in the source tree; SECONDS 10
#   gives a quick run; the trace and the recordings are copied to KEEP_DIR. Run it by hand on a quiet machine: the report says
#   how busy the rest of the machine was.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [PNG] [SECONDS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
png=${2:-$root/docs/click-onsets.png}
seconds=${3:-60}
keep=${4:-}

if [ -z "${TPX_CLICK_BENCH_JACK:-}" ]; then
    TPX_CLICK_BENCH_JACK=1 exec "$root/tests/support/with-jackd.sh" "$here/run.sh" "$build" "$png" "$seconds" "$keep"
fi
for tool in jack_metro klick xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/deps)" >&2; exit 1; }
done

. "$root/tests/support/xvfb.sh"
start_xvfb 1024 768
trace="$TEST_DIR/trace.txt"
start_tempix "$build/bench/click/tempix_traced" TPX_TIMER_TRACE="$trace"
xdotool windowfocus --sync "$wid"
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$wid")"
# A control by its place in the dialog template (164 x 170 dialog units).
press() { xdotool mousemove --window "$wid" $(($1 * WIDTH / 164)) $(($2 * HEIGHT / 170)) click 1; }

runs=""
for mode in audio beep; do
    if [ "$mode" = beep ]; then press 67 147; else press 67 137; fi
    for tempo in 120 130 296; do
        press 132 24
        xdotool key ctrl+a
        xdotool type --delay 80 "$tempo"
        wait_title "$wid" "$tempo BPM - Tempix 0.99p"
        jack_metro -n metro -b "$tempo" -D 20 >/dev/null 2>&1 &
        metro=$!
        klick -n klick -e "$tempo" >/dev/null 2>&1 &
        klick=$!
        CLEANUP_PIDS="$CLEANUP_PIDS $metro $klick"
        press 34 147 # the toggle: on
        echo "recording ${seconds} s in $mode mode at $tempo BPM" >&2
        out="$TEST_DIR/onsets-$mode-$tempo.txt"
        "$build/bench/click/click_rec" "$out" "$seconds" "tempix=$app:tempix" "jack_metro=$metro:metro" \
            "klick=$klick:klick" || fail "no recording in $mode mode at $tempo BPM: $(cat "$TEST_DIR/stderr")"
        press 34 147 # off
        kill "$metro" "$klick" 2>/dev/null
        wait "$metro" "$klick" 2>/dev/null
        # Paused for more than two beats, so the next run starts a grid of
        # its own.
        sleep 1.5
        runs="$runs $mode $tempo $out"
    done
done

xdotool key --window "$wid" alt+F4 2>/dev/null
wait_exit "$app" || fail "exit code $?"
[ -z "$keep" ] || { mkdir -p "$keep" && cp "$trace" "$TEST_DIR"/onsets-*.txt "$keep"/; }
# shellcheck disable=SC2086
"$build/bench/click/click_report" "$trace" "$png" $runs
