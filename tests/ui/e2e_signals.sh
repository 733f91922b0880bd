#!/bin/bash
# Ended from outside while the click sounds in MIDI mode, the real binary
# closes as on WM_CLOSE: the sounding note gets its note-off, and the
# process ends with 128 + the signal's number, or with 1 when the display
# goes away. Runs under tests/support/with-jackd.sh.
#   e2e_signals.sh TEMPIX NOTE_TRIGGER
# Cases: SIGTERM, SIGHUP, SIGINT, the X server killed, and SIGTERM while a
# message box (help not found) runs its own loop over the dialog's.
set -u
bin="$1"
trigger="$2"
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/note_trigger.sh"

# A copy of the program without its help file beside it: F1 shows a box.
mkdir "$TEST_DIR/nohelp"
cp "$bin" "$TEST_DIR/nohelp/tempix"

failures=0
attempt=1
# one_case NAME SIGNAL_NUMBER EXPECTED_STATUS TARGET PROGRAM
#   TARGET is "program" or "display" (the signal goes to the X server).
one_case() {
    local name=$1 sig=$2 expected=$3 target=$4 program=$5
    local dir="$TEST_DIR/$name"
    mkdir "$dir"
    # The harness polls the server: -noreset keeps it from resetting.
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp -nolisten unix 3>"$dir/display" 2>"$dir/xvfb.log" &
    local xvfb=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $xvfb"
    for _ in $(seq 100); do
        [ -s "$dir/display" ] && break
        sleep 0.1
    done
    [ -s "$dir/display" ] || fail "harness: Xvfb did not start"
    export DISPLAY=":$(cat "$dir/display")"

    # Set by start_note_trigger and end_on_note.
    # shellcheck disable=SC2034
    local notes rc
    start_note_trigger "$trigger" "tpx-notes-$name" "$dir" "$sig"

    # A shell gives its background jobs SIGINT ignored; the program gets
    # the default a terminal would give it.
    env --default-signal "$program" 2>"$dir/stderr" &
    local app=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $app"
    local wid
    wid=$(find_window ' BPM - Tempix 0\.99p$')
    [ -n "$wid" ] || fail "$name: no Tempix window; stderr: $(cat "$dir/stderr")"
    xdotool windowfocus --sync "$wid"
    sleep 0.3
    # MIDI at its place in the 164 x 170 dialog-unit layout; from there Tab
    # goes to the edit box and on to the toggle.
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    # shellcheck disable=SC2154
    xdotool mousemove --window "$wid" $((67 * WIDTH / 164)) $((157 * HEIGHT / 170)) click 1
    xdotool key Tab Tab space
    if [ "$program" != "$bin" ]; then
        sleep 0.6
        xdotool key F1
        # The box "help not found" runs its own loop.
        [ -n "$(timeout 10 xdotool search --sync --name '^Hilfe aufrufen$' | head -n 1)" ] ||
            fail "$name: no message box after F1"
    fi
    # The signal goes on the next note-on; none within 5 s means the click
    # did not reach the MIDI input (the harness's JACK server, or the MIDI
    # service): the case is tried again.
    local target_pid=$app
    [ "$target" = display ] && target_pid=$xvfb
    end_on_note "$dir" "$target_pid" "$app"
    if [ $? -eq 2 ]; then
        echo "FAIL $name: still running 10 s after the signal"
        failures=$((failures + 1))
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    if [ ! -e "$dir/armed.sent" ]; then
        if [ "$attempt" -lt 2 ]; then
            echo "$name: harness: no note-on reached the MIDI input within 5 s; trying again"
            attempt=$((attempt + 1))
            rm -rf "$dir"
            one_case "$@"
            attempt=1
            return 0
        fi
    fi

    local verdict
    verdict=$(awk -v rc="$rc" -v expected="$expected" '
        $1 == "on" { ons++; open = 1 }
        $1 == "off" { offs++; open = 0 }
        $1 == "signal" { sent = 1; open_at_signal = open }
        END {
            if (!sent) { print "harness: no note-on came to send the signal on (" ons " note-ons)"; exit }
            if (!open_at_signal) { print "harness: the signal came after the note had ended"; exit }
            if (open) { print "FAIL: the last note-on has no note-off (" ons " note-ons, " offs " note-offs)"; exit }
            if (rc != expected) { print "FAIL: exit status " rc ", expected " expected; exit }
            print "ok: " ons " note-ons, " offs " note-offs, status " rc
        }' "$dir/notes")
    echo "$name: $verdict"
    case "$verdict" in
    ok*) ;;
    *)
        failures=$((failures + 1))
        [ -s "$dir/stderr" ] && echo "  stderr: $(cat "$dir/stderr")"
        ;;
    esac
    return 0
}

one_case term 15 143 program "$bin"
one_case hup 1 129 program "$bin"
one_case int 2 130 program "$bin"
one_case display 15 1 display "$bin"
one_case term-in-box 15 143 program "$TEST_DIR/nohelp/tempix"

[ "$failures" -eq 0 ] || exit 1
echo ok
