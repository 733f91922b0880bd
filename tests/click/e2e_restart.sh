#!/bin/sh
# The real binary with a real JACK server (started by with-jackd.sh) and a
# real X server, in MIDI mode: no two note-ons closer than the beat less
# 40 ms (a double beat comes far sooner; a note-on sent late by a click
# thread that woke late on a busy machine shortens the interval after it)
# and one JACK period, timed by JACK's cycle times, when
#   - at 120 BPM the click is switched off and on again 0.55 to 0.85 s later;
#   - the tempo goes from 120 to 240 BPM while it clicks (the new beat).
# With "disk" for MIDI_TIMES, the same with no server at all: TEMPIX is the
# program on the layer's disk backends (tempix_disk), run in a folder with
# umlauts, and its notes are taken from its log, timed at the call (no JACK
# period to allow for).
# Usage: e2e_restart.sh TEMPIX MIDI_TIMES
#        e2e_restart.sh TEMPIX_DISK disk
set -u
bin="$1"
times="$2"
. "$(dirname "$0")/lib.sh"
cycle_ms=5.9
if [ "$times" = disk ]; then
    cycle_ms=0
    mkdir "$TEST_DIR/Übungsraum" && cd "$TEST_DIR/Übungsraum" || fail "no folder for the program's files"
fi

# One session: the program started, switched and closed, with a MIDI input
# for it to find as its first output device that records what arrives.
session() {
    if [ "$times" = disk ]; then
        rm -f tempix-midi.txt
    else
        start_midi_input "$times" "$TEST_DIR/midi.txt"
    fi
    start_window "$bin"
    choose_midi
    xdotool key Tab Tab space
    sleep 1.2
    # Off and on again after pauses that end between one and two beats after
    # the last beat, at different phases of it.
    for pause in 0.55 0.62 0.70 0.78 0.85; do
        xdotool key space
        sleep "$pause"
        xdotool key space
        sleep 1.13
    done
    # A pause of several beats marks the end of that part in the recording.
    xdotool key space
    sleep 2.2
    xdotool key space
    sleep 1.27
    # Shift+Tab back to the edit box selects its text; 240 replaces it.
    xdotool key shift+Tab
    xdotool type --delay 1 240
    wait_title "$wid" "240 BPM - Tempix 0.99p"
    sleep 1.5
    close_window
    if [ "$times" = disk ]; then
        # The messages, their times in microseconds as midi_times gives them.
        awk '$2 != "open" && $2 != "close" { $1 = sprintf("%.0f", $1 * 1000); print }' tempix-midi.txt \
            >"$TEST_DIR/midi.txt"
        return
    fi
    sleep 0.2
    kill "$rec"
    wait "$rec" 2>/dev/null
}

# Note-ons in ms; parts split at gaps of more than 1.8 s. A note-on leaves
# one window (100 ms) after its beat and a switch-off takes back the one not
# yet sent, so a gap in the switching goes up to a beat, the longest pause
# (0.85 s) and the window, about 1.5 s; the pause that ends the part makes
# one of 2.3 s at least. Exit status 2 for
# a short interval or a missing part where the harness missed something (an
# xrun or a lost event, which it says): that session is made again.
analyse() {
    awk -v cycle_ms="$cycle_ms" '
        /^# missed an xrun/ { xruns++; next }
        /^# missed/ { lost++; next }
        $2 == "99" && $3 == "4b" && $4 == "40" { t[n++] = $1 / 1000 }
        END {
            if (xruns + lost > 0)
                missed = sprintf(" (the harness missed: %d xruns of the server, %d events)", xruns, lost)
            part = 0; first[0] = 0
            for (i = 1; i < n; i++)
                if (t[i] - t[i - 1] > 1800) { last[part] = i - 1; first[++part] = i }
            last[part] = n - 1
            if (part != 1) { printf "FAIL: %d parts of clicking, expected 2%s\n", part + 1, missed; exit (missed != "" ? 2 : 1) }
            if (last[0] - first[0] < 12) { print "FAIL: only " last[0] - first[0] + 1 " note-ons while switching"; exit 1 }
            fast = 0
            for (p = 0; p <= 1; p++)
                for (i = first[p] + 1; i <= last[p]; i++) {
                    d = t[i] - t[i - 1]
                    # At 120 BPM in the first part; in the second 240 BPM from
                    # the change on, and at 120 the intervals are longer still.
                    beat = p == 0 ? 500 : 250
                    if (p == 1 && d < 375) fast++
                    # A double beat comes far sooner; 40 ms leaves room for
                    # a note-on whose click thread woke late on a busy
                    # machine, which shortens the interval after it.
                    if (d < beat - 40 - cycle_ms) {
                        printf "FAIL: note-ons %.1f ms apart (beat %d ms, part %d)%s\n", d, beat, p + 1, missed
                        exit (missed != "" ? 2 : 1)
                    }
                }
            if (fast < 3) { print "FAIL: the tempo did not change to 240 (" fast " short intervals)"; exit 1 }
            printf "%d note-ons, %d at 240 BPM%s\n", n, fast, missed
        }' "$TEST_DIR/midi.txt"
}

for attempt in 1 2; do
    session
    analyse && break
    status=$?
    if [ "$status" -ne 2 ] || [ "$attempt" -eq 2 ]; then
        cat "$TEST_DIR/stderr"
        exit 1
    fi
    echo "again: the harness missed part of that session"
done
echo ok
