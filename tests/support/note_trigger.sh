# Sourced after tests/support/xvfb.sh (for fail and CLEANUP_PIDS) by the
# tests that end the program from outside while a note of its click sounds,
# with note_trigger (tests/ui/note_trigger.cpp) as the MIDI input.
#   start_note_trigger TRIGGER CLIENT DIR SIGNAL
#                           the MIDI input, JACK client CLIENT, that the
#                           program finds as its first device; what it
#                           receives goes to DIR/notes. Sets $notes.
#   end_on_note DIR TARGET APP
#                           after the click has had 0.6 s to get going, arms
#                           the trigger to send its signal to process TARGET
#                           on the next note-on, waits up to 5 s for that and
#                           then up to 10 s for process APP to end, sets $rc
#                           to APP's status and stops the trigger. Returns 1
#                           when no note-on came (APP killed: the click did
#                           not reach the input), 2 when APP still ran 10 s
#                           after the signal (then killed), 0 otherwise.

start_note_trigger() {
    "$1" "$2" "$3/armed" "$4" >"$3/notes" 2>"$3/trigger.err" &
    notes=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $notes"
    for _ in $(seq 100); do
        grep -q ready "$3/notes" && break
        sleep 0.05
    done
    grep -q ready "$3/notes" || fail "harness: no MIDI input: $(cat "$3/trigger.err")"
}

end_on_note() {
    _dir=$1
    _app=$3
    _result=0
    sleep 0.6
    echo "$2" >"$_dir/armed"
    for _ in $(seq 50); do
        [ -e "$_dir/armed.sent" ] && break
        sleep 0.1
    done
    if [ -e "$_dir/armed.sent" ]; then
        for _ in $(seq 100); do
            kill -0 "$_app" 2>/dev/null || break
            sleep 0.1
        done
        if kill -0 "$_app" 2>/dev/null; then
            _result=2
            kill -9 "$_app" 2>/dev/null
        fi
    else
        _result=1
        kill -9 "$_app" 2>/dev/null
    fi
    wait "$_app" 2>/dev/null
    rc=$?
    sleep 0.3 # the last messages through the server
    kill "$notes"
    wait "$notes" 2>/dev/null
    return $_result
}
