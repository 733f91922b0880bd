#!/bin/sh
# The metronome's timing with the real binary, side by side with jack_metro
# and klick: in Audio, Beep and MIDI mode at 120, 130 and 296 BPM, the three
# metronomes click at once on one JACK server (dummy driver) and one
# recorder client records all three for SECONDS (default 60) while every
# timer callback of the program is traced (the benchmark's own build,
# tempix_traced). The recording starts before the program's toggle and
# takes the program's output port as soon as it comes with the first
# click, so each run's first click is in it; one more Audio run at 120 BPM
# comes after 8 s off, the output closed for the silence. In MIDI mode a
# second program started while a MIDI input of the same server
# (midi_times) is there sends its note-ons to it; the Audio and Beep runs
# have no MIDI device, as on a machine without one. click_report then
# prints one table and draws the plot of onset deviation over time, the old
# 10 ms-callback rule (simulated over the same callbacks) against the
# recorded clicks.
# Usage: bench/click/run.sh BUILD_DIR [PNG] [SECONDS] [KEEP_DIR]
#   BUILD_DIR a build with -DTPX_TESTS=ON -DTPX_BENCH=ON; PNG defaults to
#   docs/click-onsets.png in the source tree; SECONDS 10 gives a quick run;
#   the traces and the recordings are copied to KEEP_DIR. Run it by hand on
#   a quiet machine: the report says how busy the rest of the machine was.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [PNG] [SECONDS] [KEEP_DIR]" >&2; exit 2; }
build=$(cd "$1" && pwd)
png=${2:-$root/docs/click-onsets.png}
seconds=${3:-60}
keep=${4:-}

if [ -z "${TPX_CLICK_BENCH_JACK:-}" ]; then
    TPX_CLICK_BENCH_JACK=1 exec "$root/tests/support/with-jackd.sh" "$here/run.sh" "$build" "$png" "$seconds" "$keep"
fi
for tool in jack_metro klick xdotool jack_lsp; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (tools/deps)" >&2; exit 1; }
done
[ -x "$build/tests/click/midi_times" ] || { echo "no $build/tests/click/midi_times: a build with -DTPX_TESTS=ON" >&2; exit 1; }

. "$root/tests/support/xvfb.sh"
start_xvfb 1024 768
# The monotonic clock, as click_rec and the trace write it.
mono_ns() { python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))'; }
# A control by its place in the dialog template (164 x 170 dialog units).
press() { xdotool mousemove --window "$wid" $(($1 * WIDTH / 164)) $(($2 * HEIGHT / 170)) click 1; }

# start TRACE: the program, its window focused.
start() {
    start_tempix "$build/bench/click/tempix_traced" TPX_TIMER_TRACE="$1"
    xdotool windowfocus --sync "$wid"
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$wid")"
}
# Through the server's keyboard, the window focused (Alt+F4 sent to the
# window itself reached the next program started in the same server too).
close() {
    xdotool windowfocus --sync "$wid" key alt+F4 2>/dev/null
    wait_exit "$app" || fail "exit code $?"
}
tempo() {
    press 132 24
    xdotool key ctrl+a
    xdotool type --delay 80 "$1"
    wait_title "$wid" "$1 BPM - Tempix 0.99p"
}
port_of() { jack_lsp | grep -q "^$1:"; }
# record LABEL TEMPO OUT TEMPIX_SOURCE: jack_metro and klick started (and
# their ports there), the recording started, the toggle on, SECONDS
# recorded, the toggle off.
record() {
    jack_metro -n metro -b "$2" -D 20 >/dev/null 2>&1 &
    metro=$!
    klick -n klick -e "$2" >/dev/null 2>&1 &
    klick=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $metro $klick"
    for _ in $(seq 100); do
        port_of metro && port_of klick && break
        sleep 0.1
    done
    sleep 0.5
    echo "recording ${seconds} s: $1 at $2 BPM" >&2
    "$build/bench/click/click_rec" "$3" "$seconds" "$4" "jack_metro=$metro:metro" "klick=$klick:klick" 2>"$3.err" &
    rec=$!
    sleep 0.3
    t0=$(mono_ns)
    press 34 147 # the toggle: on
    wait "$rec" || fail "no recording: $1 at $2 BPM: $(cat "$3.err") $(cat "$TEST_DIR/stderr")"
    press 34 147 # off
    echo "# toggle $t0" >>"$3"
    kill "$metro" "$klick" 2>/dev/null
    wait "$metro" "$klick" 2>/dev/null
    # Paused for more than two beats, so the next run starts a grid of its
    # own.
    sleep 1.5
}

runs=""
trace1="$TEST_DIR/trace-1.txt"
start "$trace1"
for mode in audio beep; do
    if [ "$mode" = beep ]; then press 67 147; else press 67 137; fi
    for bpm in 120 130 296; do
        tempo "$bpm"
        out="$TEST_DIR/onsets-$mode-$bpm.txt"
        record "$mode" "$bpm" "$out" "tempix=$app:tempix"
        runs="$runs $mode $bpm $out"
    done
done
# After 8 s off: the output has closed for the silence (6.5 s).
press 67 137
tempo 120
sleep 6.5
out="$TEST_DIR/onsets-audio-off-120.txt"
record "audio after 8 s off" 120 "$out" "tempix=$app:tempix"
runs="$runs audio+off 120 $out"
close

# MIDI: a MIDI input there before the program starts, as a synthesizer is.
midi="$TEST_DIR/midi.txt"
"$build/tests/click/midi_times" midi-times >"$midi" 2>"$midi.err" &
times=$!
CLEANUP_PIDS="$CLEANUP_PIDS $times"
for _ in $(seq 100); do
    port_of midi-times && break
    sleep 0.1
done
port_of midi-times || fail "no MIDI input: $(cat "$midi.err")"
trace2="$TEST_DIR/trace-2.txt"
start "$trace2"
press 67 157
for bpm in 120 130 296; do
    tempo "$bpm"
    out="$TEST_DIR/onsets-midi-$bpm.txt"
    record midi "$bpm" "$out" "tempix=$app:-"
    # The note-ons the input received while it recorded, on the recorder's
    # clock: "<JACK us> 99 4b <velocity>", velocity 0 a note-off.
    awk -v out="$out" '
        FILENAME == out && /^# mono_ns/ { t0 = $3; t1 = $4 }
        FILENAME == out && /^# jack_minus_mono_us/ { off = $3 }
        FILENAME != out && $2 == "99" && $4 != "00" {
            ns = ($1 - off) * 1000
            if (ns >= t0 && ns <= t1) printf "tempix %.0f\n", ns
        }' "$out" "$midi" >"$out.notes"
    [ -s "$out.notes" ] || fail "no note-on received at $bpm BPM: $(cat "$midi.err")"
    cat "$out.notes" >>"$out"
    runs="$runs midi $bpm $out"
done
close
kill "$times"
wait "$times" 2>/dev/null
grep '^# missed' "$midi" >&2

trace="$TEST_DIR/trace.txt"
cat "$trace1" "$trace2" >"$trace"
[ -z "$keep" ] || { mkdir -p "$keep" && cp "$trace" "$midi" "$TEST_DIR"/onsets-*.txt "$keep"/; }
# shellcheck disable=SC2086
"$build/bench/click/click_report" "$trace" "$png" $runs
