#!/bin/sh
# The real binary with a real JACK server (started by with-jackd.sh) and a
# real X server, in Audio mode: the MIDI input it found at start has gone,
# so switching the click on shows the open-error box. The toggle is switched
# off while the box is up; after OK no click sounds, and the toggle still
# works afterwards.
# Usage: e2e_boxes.sh TEMPIX MIDI_TIMES ONSETS
set -u
bin="$1"
times="$2"
onsets="$3"
. "$(dirname "$0")/lib.sh"

# A MIDI input while the program starts, gone when the click is switched on.
start_midi_input "$times" /dev/null
start_window "$bin"
kill "$rec"
wait "$rec" 2>/dev/null
for _ in $(seq 50); do
    jack_lsp | grep -q '^midi-times:' || break
    sleep 0.1
done

# Switches the click on from the keyboard and waits for the open-error box,
# moved clear of the dialog: sets $box.
on_with_box() {
    xdotool windowfocus --sync "$wid"
    xdotool key space
    box=$(timeout 10 xdotool search --sync --name '^Fehler beim ' | head -n 1)
    [ -n "$box" ] || fail "no open-error box"
    [ "$(xdotool getwindowname "$box")" = "Fehler beim Öffnen des MIDI-Geräts" ] ||
        fail "a box '$(xdotool getwindowname "$box")'"
    xdotool windowmove --sync "$box" 0 0
}
answer_box() {
    xdotool windowfocus --sync "$box"
    xdotool key Return
    for _ in $(seq 50); do
        xdotool search --name '^Fehler beim ' >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "the box is still shown"
}
# The clicks in a recording of SECONDS from the program's output port, none
# if the program has no output.
clicks() {
    port=$(jack_lsp | grep '^tempix:' | head -n 1)
    if [ -z "$port" ]; then
        echo 0
        return
    fi
    # A recording in which the recorder itself missed cycles could miss a
    # click too: that one is the harness's, and is made again.
    for _ in 1 2 3; do
        "$onsets" audio "^$port\$" "$1" >"$TEST_DIR/rec.txt" 2>"$TEST_DIR/rec.err" ||
            fail "harness missed: no recording: $(cat "$TEST_DIR/rec.err")"
        grep -q '^miss' "$TEST_DIR/rec.txt" || break
    done
    grep -q '^miss' "$TEST_DIR/rec.txt" && fail "harness missed: the recorder lost cycles in three recordings"
    grep -c '^[0-9]' "$TEST_DIR/rec.txt"
}

# Tab from the edit box to the toggle; the toggle is clicked with the mouse
# at its place in the 164 x 170 dialog-unit layout while the box is up.
xdotool key Tab
on_with_box
eval "$(xdotool getwindowgeometry --shell "$wid")"
# shellcheck disable=SC2154
xdotool mousemove --window "$wid" $((34 * WIDTH / 164)) $((147 * HEIGHT / 170)) click 1
sleep 0.2
answer_box
sleep 0.3
n=$(clicks 2.2)
[ "$n" -eq 0 ] || fail "$n clicks after the toggle was switched off inside the box"

# The toggle shows off: pressed again, it switches the click on (the box
# comes again), and the harness hears the clicks.
on_with_box
answer_box
sleep 0.5
# Opening the output takes a good part of a second, longer on a busy
# machine: the clicks are recorded once its port is there.
for _ in $(seq 50); do
    jack_lsp | grep -q '^tempix:' && break
    sleep 0.1
done
jack_lsp | grep -q '^tempix:' || fail "program missed: no output port 5 s after the click was switched on"
n=$(clicks 2.2)
[ "$n" -ge 3 ] || fail "program missed: only $n clicks with the click on"
xdotool windowfocus --sync "$wid"
xdotool key space
sleep 0.3
n=$(clicks 1.2)
[ "$n" -eq 0 ] || fail "$n clicks after switching off"

close_window
echo ok
