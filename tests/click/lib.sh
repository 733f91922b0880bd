# Sourced by the click's end-to-end tests, after tests/support/xvfb.sh.
#   start_window BIN          the program at 120 BPM, its window focused:
#                             sets $app and $wid
#   close_window              Alt+F4; the program ends with status 0
#   choose_midi               clicks the MIDI radio button
#   start_midi_input TIMES FILE
#                             a JACK MIDI input (midi_times midi-times) for
#                             the program to find as its first output
#                             device, recording to FILE: sets $rec
start_window() {
    start_tempix "$1"
    [ "$(xdotool getwindowname "$wid")" = "120 BPM - Tempix 0.99p" ] || fail "not started at 120 BPM"
    xdotool windowfocus --sync "$wid"
    sleep 0.3
}

# Through the server's keyboard: keys sent to a window that goes away with
# them leave Alt+F4 pressed in the server, which closes the next program
# started in it.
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

start_midi_input() {
    "$1" midi-times >"$2" 2>"$TEST_DIR/times.err" &
    rec=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $rec"
    for _ in $(seq 50); do
        jack_lsp | grep -q '^midi-times:input' && break
        sleep 0.1
    done
    jack_lsp | grep -q '^midi-times:input' || fail "no MIDI input: $(cat "$TEST_DIR/times.err")"
}
