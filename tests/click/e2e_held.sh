#!/bin/sh
# The click on its grid while the dialog's thread is held: the real program
# on the layer's disk backends (tempix_disk_held, whose dialog thread is held
# for 15 to 90 ms on 1 % of its 10 ms ticks), in a real X server, at 296 BPM
# in Audio and in MIDI mode, for BEATS beats each. The clicks (the first
# sample of its sound, timed by the output's frames; the note-on, timed at
# its call) keep the least-squares grid of the run: no two in a row more
# than 0.5 ms off it (a lone one is a late wake on a busy machine, said but
# not failed), and no click is lost or doubled. The files have no gaps of their own: a failed
# check is the program's, unless the thread was held too little where the
# test looked.
# Usage: e2e_held.sh TEMPIX_DISK_HELD ONSETS BEATS
set -u
bin="$1"
onsets="$2"
beats="$3"
. "$(dirname "$0")/lib.sh"

dir="$TEST_DIR/Übungsraum"
mkdir "$dir" && cd "$dir" || fail "no folder $dir"
wav="$dir/tempix-sound.wav"
midi="$dir/tempix-midi.txt"
holds="$dir/tempix-holds.txt"
beat=202.7027 # 60000 / 296
seconds=$(awk -v n="$beats" -v b="$beat" 'BEGIN { printf "%d", n * b / 1000 + 1 }')

# grid NAME FROM_MS TO_MS: the onsets in $TEST_DIR/NAME.txt ("T ..." in
# monotonic ms), checked against their least-squares grid; the holds of the
# dialog's thread between FROM_MS and TO_MS counted.
grid() {
    n_holds=$(awk -v a="$2" -v b="$3" '$1 >= a && $1 <= b' "$holds" | wc -l)
    awk -v beat="$beat" -v beats="$beats" -v holds="$n_holds" -v name="$1" '
        { t[n++] = $1 + 0 }
        END {
            if (n < beats) { print "FAIL: program missed: " name ": " n " clicks, " beats " wanted"; exit 1 }
            for (i = 1; i < n; i++) {
                d = t[i] - t[i - 1]
                if (d < beat - 10 || d > beat + 10) { printf "FAIL: program missed: %s: interval %.3f ms (click %d)\n", name, d, i; exit 1 }
            }
            for (i = 0; i < n; i++) { sx += i; sy += t[i]; sxx += i * i; sxy += i * t[i] }
            s = (n * sxy - sx * sy) / (n * sxx - sx * sx); c = (sy - s * sx) / n
            for (i = 0; i < n; i++) {
                e = t[i] - (c + s * i); e2 += e * e
                # A grid that started again moves every click after it: two
                # clicks in a row off the grid the same way. A lone late click
                # is a late wake of the click thread on a busy machine.
                off = e > 0.5 ? 1 : (e < -0.5 ? -1 : 0)
                if (off != 0 && off == prev) steps++
                else if (off != 0) lone++
                prev = off
                if (e < 0) e = -e
                if (e > max) { max = e; at = i }
            }
            printf "%s: %d clicks, dev sd %.4f ms, max %.4f ms (click %d), beat %.4f ms; %d holds of the dialog thread\n", name, n, sqrt(e2 / n), max, at, s, holds
            if (holds < n / 500) { print "harness missed: the dialog thread was held only " holds " times"; exit 3 }
            if (steps > 0) { print "FAIL: program missed: clicks off their grid time by more than 0.5 ms, two or more in a row"; exit 1 }
            if (lone > 0) print "the machine missed: " lone " lone clicks more than 0.5 ms off (a late wake of the click thread), the grid held"
        }' "$TEST_DIR/$1.txt" || exit 1
}

# Audio: the clicks in the WAVE file, in monotonic ms.
start_window "$bin"
switch_on_sound "$wav"
type_tempo 296
read -r _ start _ <"$dir/tempix-sound.txt"
from=$(wav_ms "$wav")
sleep "$seconds"
to=$(wav_ms "$wav")
"$onsets" wav "$wav" "$from" "$to" | awk -v s="$start" '{ printf "%.4f\n", $1 + s }' | head -n "$beats" >"$TEST_DIR/audio.txt" ||
    fail "harness missed: cannot read $wav"
close_window
grid audio "$(awk -v s="$start" -v f="$from" 'BEGIN { print s + f }')" "$(awk -v s="$start" -v t="$to" 'BEGIN { print s + t }')"

# MIDI: the note-ons of the log.
rm -f "$midi" "$holds"
start_window "$bin"
choose_midi
xdotool key Tab Tab space
type_tempo 296
sleep "$seconds"
close_window
grep ' 99 4b 40$' "$midi" | awk '{ print $1 }' | tail -n +2 | head -n "$beats" >"$TEST_DIR/midi.txt"
grid midi 0 1e18
echo ok
