# Sourced by the click's end-to-end tests: sources tests/support/xvfb.sh,
# starts the private X server (1024 x 768) and sets $verdict, the checks of
# a recording and whose miss a failed one is (verdict.awk).
#   start_window BIN          the program at 120 BPM, its window focused:
#                             sets $app and $wid
#   close_window              Alt+F4; the program ends with status 0
#   choose_midi               clicks the MIDI radio button
#   midi_session BIN FILE     the program started in MIDI mode and switched
#                             on; closed after three note-offs in FILE (the
#                             recording of what it sent), 10 s at most
#   type_tempo BPM            from the toggle back to the edit box, which
#                             selects its text, BPM typed; waits for the
#                             title and half a second more
#   switch_on_sound WAV       Tab and Space from the edit box (Audio mode):
#                             the click on; fails unless the disk backend's
#                             WAVE file WAV has begun within 5 s
#   wav_ms WAV                how far that file has got, in ms: it grows
#                             with the monotonic clock (a frame of two
#                             32-bit floats after a 44-byte header, 44100 Hz)
#   wait_port REGEX           waits up to 5 s for a JACK port; false if none
#   start_midi_input TIMES FILE
#                             a JACK MIDI input (midi_times midi-times) for
#                             the program to find as its first output
#                             device, recording to FILE: sets $rec
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb 1024 768
verdict="$(dirname "$0")/verdict.awk"

start_window() {
    start_tempix "$1"
    [ "$(xdotool getwindowname "$wid")" = "120 BPM - Tempix 0.99p" ] || fail "not started at 120 BPM"
    xdotool windowfocus --sync "$wid"
    sleep 0.3
}

# Through the server's keyboard, the window focused: after Alt+F4 sent to
# the window itself (xdotool key --window), the next program started in the
# same server closed at once, as if it had got the keys as well.
close_window() {
    xdotool windowfocus --sync "$wid" key alt+F4 2>/dev/null
    wait_exit "$app"
    rc=$?
    [ "$rc" -eq 0 ] || fail "program missed: exit code $rc"
}

# The radio buttons are no tab stops: MIDI is chosen with the mouse, at its
# place in the 164 x 170 dialog-unit layout. From it, Tab goes on to the edit
# box, the next tab stop, and then to the toggle.
choose_midi() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    # shellcheck disable=SC2154
    xdotool mousemove --window "$wid" $((67 * WIDTH / 164)) $((157 * HEIGHT / 170)) click 1
}

midi_session() {
    start_window "$1"
    choose_midi
    xdotool key Tab Tab space
    # However long the output takes to open on a busy machine.
    for _ in $(seq 100); do
        [ "$(grep -c ' 99 4b 00$' "$2" 2>/dev/null)" -ge 3 ] && break
        sleep 0.1
    done
    close_window
}

type_tempo() {
    xdotool key shift+Tab
    xdotool type --delay 80 "$1"
    wait_title "$wid" "$1 BPM - Tempix 0.99p"
    sleep 0.5
}

switch_on_sound() {
    xdotool key Tab space
    for _ in $(seq 50); do
        [ -s "$1" ] && return 0
        sleep 0.1
    done
    fail "program missed: no sound output 5 s after the click was switched on"
}

wav_ms() {
    echo $((($(stat -c %s "$1") - 44) / 8 * 1000 / 44100))
}

wait_port() {
    for _ in $(seq 50); do
        jack_lsp | grep -q "$1" && return 0
        sleep 0.1
    done
    return 1
}

start_midi_input() {
    "$1" midi-times >"$2" 2>"$TEST_DIR/times.err" &
    rec=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $rec"
    wait_port '^midi-times:input' || fail "no MIDI input: $(cat "$TEST_DIR/times.err")"
}
