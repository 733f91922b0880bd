#!/bin/sh
# The real binary with a real JACK server (started by with-jackd.sh) and a
# real X server: switched on from the keyboard, its output recorded by
# onsets, which times it by the server's cycle times (real time, also when
# the dummy driver's count of frames falls behind on a busy machine).
#   e2e_jack.sh audio TEMPIX ONSETS   clicks every 500 ms at 120 BPM; at 130
#                                     BPM the mean interval within 0.1 %
#   e2e_jack.sh midi TEMPIX ONSETS    MIDI mode: note-on on each beat, its
#                                     note-off ten callbacks later, and the
#                                     note-off when the window closes
# A failure says whose miss it was: "program missed" for the program's
# output, "harness missed" when the recorder itself missed cycles (an XRun
# of its own) in every one of three recordings.
set -u
mode="$1"
bin="$2"
onsets="$3"
. "$(dirname "$0")/lib.sh"

# retry_or_fail STATUS ATTEMPT FILE: after an analysis that ended with
# STATUS, returns 0 to record again (the harness missed, in fewer than three
# attempts) and 1 when it passed; fails otherwise.
retry_or_fail() {
    case "$1" in
    0) return 1 ;;
    3) [ "$2" -lt 3 ] || fail "harness missed (recorder XRun) in 3 recordings; the last: $(cat "$3.err")"
       echo "recording again"
       return 0 ;;
    *) exit 1 ;;
    esac
}

if [ "$mode" = audio ]; then
    start_window "$bin"
    xdotool key Tab space
    for _ in $(seq 50); do
        port=$(jack_lsp | grep '^tempix:' | head -n 1)
        [ -n "$port" ] && break
        sleep 0.1
    done
    [ -n "$port" ] || fail "program missed: no output port of the program: $(jack_lsp)"
    measure() { # NAME SECONDS BEAT_MS MAX_MEAN_ERROR_PERCENT
        attempt=1
        while :; do
            f="$TEST_DIR/$1.txt"
            "$onsets" audio "^$port\$" "$2" >"$f" 2>"$f.err" || fail "harness missed: no recording: $(cat "$f.err")"
            [ -s "$f.err" ] && cat "$f.err"
            awk -v check=clicks -v beat="$3" -v maxerr="$4" -f "$verdict" "$f"
            retry_or_fail $? $attempt "$f" || return 0
            attempt=$((attempt + 1))
        done
    }
    sleep 0.5
    measure r120 3.2 500 1

    type_tempo 130
    # The beat rule that rounds each interval up to the next callback is
    # 2.3 % slow at 130 BPM.
    measure r130 11 461.538 0.1
    [ "$(grep -cv '^miss' "$TEST_DIR/r130.txt")" -ge 21 ] || fail "program missed: fewer than 21 clicks at 130 BPM"
    close_window
else
    attempt=1
    while :; do
        # A MIDI input for the program to find as its first output device,
        # recording until the program has ended.
        rec="$TEST_DIR/midi.txt"
        "$onsets" midi 60 >"$rec" 2>"$rec.err" &
        recorder=$!
        CLEANUP_PIDS="$CLEANUP_PIDS $recorder"
        wait_port '^tpx-onsets:in$'
        # Three beats with their note-offs.
        midi_session "$bin" "$rec"
        sleep 0.3
        kill "$recorder"
        wait "$recorder" || fail "harness missed: no recording: $(cat "$rec.err")"
        [ -s "$rec.err" ] && cat "$rec.err"
        awk -v check=midi -f "$verdict" "$rec"
        status=$?
        [ "$status" -eq 1 ] && { head -20 "$rec"; cat "$TEST_DIR/stderr"; }
        retry_or_fail $status $attempt "$rec" || break
        attempt=$((attempt + 1))
    done
fi
echo ok
