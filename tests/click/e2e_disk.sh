#!/bin/sh
# The real program's click on the layer's disk backends (tempix_disk), in a
# real X server, with no sound or MIDI server at all: what it would play is
# written to files in its current folder, here one with umlauts, and timed
# by the monotonic clock to the sample (sound) or at the call (MIDI).
#   - Audio: clicks every 500 ms at 120 BPM; at 130 BPM the mean interval
#     within 0.5 % of the beat (the beat rule that rounds each interval up
#     to the next callback is 2.3 % slow).
#   - MIDI: a note-on on each beat, its note-off ten callbacks later, the
#     note-off and the device's close when the window closes.
# The files have no gaps of their own: a failed check is the program's.
# Usage: e2e_disk.sh TEMPIX_DISK ONSETS
set -u
bin="$1"
onsets="$2"
. "$(dirname "$0")/lib.sh"

dir="$TEST_DIR/Klick-Übungsraum"
mkdir "$dir" && cd "$dir" || fail "no folder $dir"
wav="$dir/tempix-sound.wav"

# measure NAME SECONDS BEAT_MS MAX_MEAN_ERROR_PERCENT: the clicks of the
# next SECONDS, checked.
measure() {
    from=$(wav_ms "$wav")
    sleep "$2"
    to=$(wav_ms "$wav")
    "$onsets" wav "$wav" "$from" "$to" >"$TEST_DIR/$1.txt" || fail "harness missed: cannot read $wav"
    awk -v check=clicks -v beat="$3" -v maxerr="$4" -f "$verdict" "$TEST_DIR/$1.txt" || {
        cat "$TEST_DIR/$1.txt"
        exit 1
    }
}

start_window "$bin"
switch_on_sound "$wav"
sleep 0.5
measure r120 3.2 500 1
type_tempo 130
measure r130 8 461.538 0.5
[ "$(wc -l <"$TEST_DIR/r130.txt")" -ge 15 ] || fail "program missed: fewer than 15 clicks in 8 s at 130 BPM"
close_window

# The program sends a note-off at exit in any mode: a fresh log for the
# MIDI run.
midi="$dir/tempix-midi.txt"
rm -f "$midi"
# Three beats with their note-offs.
midi_session "$bin" "$midi"
awk -v check=midi -f "$verdict" "$midi" || {
    head -20 "$midi"
    exit 1
}
tail -n 1 "$midi" | grep -q ' close ' || fail "program missed: the device was not closed: $(tail -n 2 "$midi")"
[ -s "$TEST_DIR/stderr" ] && fail "program missed: stderr: $(cat "$TEST_DIR/stderr")"
echo ok
