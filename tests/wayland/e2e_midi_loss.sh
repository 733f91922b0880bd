#!/bin/bash
# The Wayland compositor goes away while the click sounds in MIDI mode: the
# real binary, a native client of a headless weston, closes as on WM_CLOSE
# (the sounding note gets its note-off) and ends with status 1. Qt's Wayland
# plugin finds the broken connection on a thread of its own; the close must
# still happen. Runs under tests/support/with-jackd.sh.
# Usage: e2e_midi_loss.sh TEMPIX WESTON_DRIVER_MODULE NOTE_TRIGGER
set -u
bin=$(readlink -f "$1")
module=$(readlink -f "$2")
trigger=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb.sh"
. "$here/../support/note_trigger.sh"
. "$here/lib.sh"
export module

one_try() {
    local dir=$1
    mkdir -p "$dir"
    start_weston "w-$(basename "$dir")"
    start_note_trigger "$trigger" "tpx-notes-wl" "$dir" 15

    # Qt draws no frame here: the surface is the dialog's client area, as
    # on X.
    env -u DISPLAY -u QT_QPA_PLATFORM WAYLAND_DISPLAY="$socket" QT_WAYLAND_DISABLE_WINDOWDECORATION=1 \
        "$bin" 2>"$dir/stderr" &
    app=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $app"
    local win size
    win=$(wait_window ' BPM - Tempix 0\.99p$') || fail "no Tempix window; stderr: $(cat "$dir/stderr")"
    check_native "$(field pid "$win")"
    size=$(field size "$win")
    # MIDI at its place in the 164 x 170 dialog-unit layout; from there Tab
    # goes to the edit box and on to the toggle.
    drive click $((67 * ${size%x*} / 164)) $((157 * ${size#*x} / 170)) "$(field title "$win")" >/dev/null
    drive keys Tab Tab space >/dev/null
    # The trigger stops the compositor on the next note-on.
    end_on_note "$dir" "$weston_pid" "$app"
    local result=$?
    kill "$weston_pid" 2>/dev/null
    wait "$weston_pid" 2>/dev/null
    [ "$result" -ne 2 ] || fail "still running 10 s after the compositor went away"
    [ "$result" -eq 0 ]
}

# No note-on within 5 s means the click did not reach the MIDI input (the
# harness's JACK server, or the MIDI service): tried once more.
if ! one_try "$TEST_DIR/1"; then
    echo "harness: no note-on reached the MIDI input within 5 s; trying again"
    one_try "$TEST_DIR/2" || fail "harness: no note-on reached the MIDI input within 5 s, twice (MIDI chosen? $(cat "$TEST_DIR/2/notes"))"
    dir=$TEST_DIR/2
else
    dir=$TEST_DIR/1
fi
verdict=$(awk -v rc="$rc" '
    $1 == "on" { ons++; open = 1 }
    $1 == "off" { offs++; open = 0 }
    $1 == "signal" { sent = 1; open_at_signal = open }
    END {
        if (!open_at_signal) { print "harness: the compositor was stopped after the note had ended"; exit }
        if (open) { print "FAIL: the last note-on has no note-off (" ons " note-ons, " offs " note-offs)"; exit }
        if (rc != 1) { print "FAIL: exit status " rc ", expected 1"; exit }
        print "ok: " ons " note-ons, " offs " note-offs, status " rc
    }' "$dir/notes")
echo "$verdict"
case "$verdict" in
ok*) ;;
*)
    echo "stderr: $(cat "$dir/stderr")"
    exit 1
    ;;
esac
grep -q 'connection to the display broke' "$dir/stderr" || fail "stderr: $(cat "$dir/stderr")"
