#!/bin/sh
# The first click of a run with the real binary on a real JACK server
# (with-jackd.sh) and a real X server, in Audio mode at 120 BPM: on the
# program's first run and on a run after the output closed for the silence
# (its ports gone), the first click comes a whole beat before the second,
# as every click after it does. The recorder runs from before the toggle and
# connects the output's port as soon as it comes with the first sound.
#   e2e_first.sh TEMPIX ONSETS
# "program missed" for the program's clicks, "harness missed" when the
# recorder itself missed cycles, began after the switch-on, or connected so
# late that the first click may have begun before it, in each of three
# tries.
set -u
bin="$1"
onsets="$2"
. "$(dirname "$0")/lib.sh"

port_there() { jack_lsp | grep -q '^tempix:'; }

# first_run NAME: the toggle on, 2.2 s recorded, off; status 3 when the
# harness missed.
first_run() {
    f="$TEST_DIR/$1.txt"
    "$onsets" audio-early '^tempix:' 2.2 >"$f" 2>"$f.err" &
    rec=$!
    sleep 0.3
    on=$("$onsets" now)
    xdotool key space
    wait "$rec" || fail "harness missed: no recording: $(cat "$f.err")"
    xdotool key space
    # The beat is 500 ms: the first interval within 2 ms of it, as the
    # later ones are to within 0.1 ms. An output that is opened only by the
    # first click's sound puts that click 6 to 13 ms after its place.
    # The recorder opens its client first: on a busy machine that can take
    # longer than the 0.3 s it is given, and a recording begun after the
    # switch-on may have missed the first click.
    awk -v what="$1" -v on="$on" '
        /^miss/ { missed = 1 }
        /^connected/ { conn = $2 }
        /^# t0/ { t0 = $3 }
        /^[0-9.]+$/ { n++; t[n] = $1 }
        END {
            if (missed) { print "harness missed: the recorder missed cycles"; exit 3 }
            if (t0 > on) { printf "harness missed: the recording began %.1f ms after the switch-on\n", t0 - on; exit 3 }
            if (n < 3 && on - t0 > 1000) { printf "harness missed: the switch-on came %.0f ms into the 2.2 s recording\n", on - t0; exit 3 }
            if (n < 3) { print "program missed: " n " clicks in 2.2 s (" what ")"; exit 1 }
            if (t[1] - conn < 6) { print "harness missed: connected " t[1] - conn " ms before the first click"; exit 3 }
            d1 = t[2] - t[1]; d2 = t[3] - t[2]
            printf "%s: first interval %.2f ms, second %.2f ms\n", what, d1, d2
            if (d1 < 498 || d1 > 502 || d2 < 498 || d2 > 502) {
                print "program missed: the first click is off its grid (" what ")"; exit 1
            }
        }' "$f"
}

start_window "$bin"
# The toggle has the focus from here on.
xdotool key Tab
for what in "first run" "after the output closed"; do
    attempt=1
    while :; do
        first_run "$(echo "$what" | tr ' ' _)-$attempt"
        status=$?
        [ "$status" -eq 1 ] && { head -20 "$f"; cat "$TEST_DIR/stderr"; }
        [ "$status" -eq 0 ] && break
        [ "$status" -eq 3 ] && [ "$attempt" -lt 3 ] || exit 1
        attempt=$((attempt + 1))
        sleep 1
    done
    # Until the output has closed for the silence (6.5 s after the last
    # sound): the next run opens it again.
    for _ in $(seq 120); do
        port_there || break
        sleep 0.1
    done
    port_there && fail "program missed: the output did not close within 12 s of silence"
done
close_window
echo ok
