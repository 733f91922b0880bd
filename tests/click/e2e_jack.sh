#!/bin/sh
# The real binary with a real JACK server (started by with-jackd.sh) and a
# real X server: switched on from the keyboard, its output recorded.
#   e2e_jack.sh audio TEMPIX ONSETS   clicks every 500 ms at 120 BPM; at 130
#                                     BPM the mean interval within 0.1 %
#   e2e_jack.sh midi TEMPIX           MIDI mode: note-on on each beat, its
#                                     note-off ten callbacks later, and the
#                                     note-off when the window closes
set -u
mode="$1"
bin="$2"
onsets="${3:-}"
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb 1024 768

if [ "$mode" = midi ]; then
    # A MIDI input for the program to find as its first output device.
    jack_midi_dump -a >"$TEST_DIR/midi.txt" 2>&1 &
    dump=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $dump"
    for _ in $(seq 50); do
        jack_lsp | grep -q '^midi-monitor:' && break
        sleep 0.1
    done
fi

start_tempix "$bin"
[ "$(xdotool getwindowname "$wid")" = "120 BPM - Tempix 0.99p" ] || fail "not started at 120 BPM"
xdotool windowfocus --sync "$wid"
sleep 0.3

# The radio buttons are no tab stops: MIDI is chosen with the mouse, at its
# place in the 164 x 170 dialog-unit layout.
click_midi() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    # shellcheck disable=SC2154
    xdotool mousemove --window "$wid" $((67 * WIDTH / 164)) $((157 * HEIGHT / 170)) click 1
}

if [ "$mode" = audio ]; then
    xdotool key Tab space
    for _ in $(seq 50); do
        port=$(jack_lsp | grep '^tempix:' | head -n 1)
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || fail "no output port of the program: $(jack_lsp)"
    analyse() { # RECORDING BEAT_MS MAX_MEAN_ERROR_PERCENT
        "$onsets" "$1" >"$1.txt" || fail "cannot read $1"
        awk -v beat="$2" -v maxerr="$3" '
            { t[n++] = $1 }
            END {
                if (n < 6) { print "FAIL: only " n " clicks"; exit 1 }
                # Every interval within one timer period (and a little) of
                # the beat; the slope of a line through all onsets is the
                # mean interval.
                for (i = 1; i < n; i++) {
                    d = t[i] - t[i - 1]
                    if (d < beat - 12 || d > beat + 12) { print "FAIL: interval " d " ms"; exit 1 }
                }
                for (i = 0; i < n; i++) { sx += i; sy += t[i]; sxx += i * i; sxy += i * t[i] }
                slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
                err = (slope - beat) / beat * 100
                if (err < 0) err = -err
                printf "%d clicks, mean interval %.3f ms (%.4f %%)\n", n, slope, err
                if (err > maxerr) { print "FAIL: mean interval off"; exit 1 }
            }' "$1.txt" || exit 1
    }
    sleep 0.5
    jack_rec -f "$TEST_DIR/r120.wav" -d 3.2 -b 16 "$port" >/dev/null 2>&1 || fail "jack_rec failed"
    analyse "$TEST_DIR/r120.wav" 500 1

    # Shift+Tab back to the edit box, which selects its text; type 130.
    xdotool key shift+Tab
    xdotool type --delay 80 130
    wait_title "$wid" "130 BPM - Tempix 0.99p"
    sleep 0.5
    # The dummy driver's sample clock can fall behind the system clock on a
    # busy machine; one more recording tells that apart from a fault of the
    # program, which shows in every recording (the beat rule that rounds
    # each interval up to the next callback is 2.3 % slow at 130 BPM).
    jack_rec -f "$TEST_DIR/r130.wav" -d 11 -b 16 "$port" >/dev/null 2>&1 || fail "jack_rec failed"
    if ! (analyse "$TEST_DIR/r130.wav" 461.538 0.1); then
        echo "recording again"
        jack_rec -f "$TEST_DIR/r130.wav" -d 11 -b 16 "$port" >/dev/null 2>&1 || fail "jack_rec failed"
        analyse "$TEST_DIR/r130.wav" 461.538 0.1
    fi
    [ "$(wc -l <"$TEST_DIR/r130.wav.txt")" -ge 21 ] || fail "fewer than 21 clicks at 130 BPM"
else
    # From the clicked radio button Tab goes on to the edit box, the next
    # tab stop, and then to the toggle.
    click_midi
    xdotool key Tab Tab space
    sleep 1.3
    xdotool key alt+F4
fi

xdotool key --window "$wid" alt+F4 2>/dev/null
wait_exit "$app"
rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc"

if [ "$mode" = midi ]; then
    sleep 0.3
    # It writes its buffer out when it ends.
    kill "$dump"
    wait "$dump" 2>/dev/null
    # jack_midi_dump -a prints the absolute frame and the bytes of each event.
    awk '
        /0x99 0x4b 0x40|99 4b 40/ { on[n_on++] = $1 + 0; last = "on" }
        /0x99 0x4b 0x00|99 4b 00/ { off[n_off++] = $1 + 0; last = "off" }
        END {
            if (n_on < 3) { print "FAIL: " n_on " note-ons"; exit 1 }
            if (n_off != n_on && n_off != n_on + 1) { print "FAIL: " n_on " note-ons, " n_off " note-offs"; exit 1 }
            if (last != "off") { print "FAIL: the last note has no note-off"; exit 1 }
            # A beat every 500 ms (22050 frames), each note-off ten 10 ms
            # callbacks (4410 frames) after its note-on; the bounds leave room
            # for a dummy driver running behind on a busy machine.
            for (i = 0; i < n_on; i++) {
                if (i > 0 && (on[i] - on[i - 1] < 19800 || on[i] - on[i - 1] > 24300)) {
                    print "FAIL: note-ons " on[i] - on[i - 1] " frames apart"; exit 1
                }
                if (off[i] - on[i] < 3500 || off[i] - on[i] > 5300) {
                    print "FAIL: note-off " off[i] - on[i] " frames after its note-on"; exit 1
                }
            }
            print n_on " note-ons, " n_off " note-offs"
        }' "$TEST_DIR/midi.txt" || { head -20 "$TEST_DIR/midi.txt"; cat "$TEST_DIR/stderr"; exit 1; }
fi
echo ok
