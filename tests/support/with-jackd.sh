#!/bin/sh
# Runs a command with a private JACK server on the dummy driver.
# Usage: with-jackd.sh COMMAND [ARG...]
# The server gets a name of its own (exported as JACK_DEFAULT_SERVER), so
# several tests can run at once; clients never start a server themselves.
# Its process id is exported as TPX_JACKD_PID, for tests that stop it.
#
# JACK keeps at most 8 servers in its registry, and the entry of a server
# that died without cleaning up is freed only when a server of the same name
# starts. So the servers take their names from a few slots, each held with a
# lock for as long as its server runs: a test killed from outside leaves an
# entry that the next holder of its slot takes over, and no more servers run
# at once than the registry holds, with room for a test's second server.
set -u
slots=5
lockdir="/tmp/tpx-jackd-slots-$(id -u)"
mkdir -p "$lockdir"
slot=""
for _ in $(seq 600); do
    for i in $(seq 0 $((slots - 1))); do
        exec 9>"$lockdir/$i"
        if flock -n 9; then
            slot=$i
            break 2
        fi
        exec 9>&-
    done
    sleep 0.2
done
if [ -z "$slot" ]; then
    echo "with-jackd: no free JACK server slot in 120 s (the harness, not the program)" >&2
    exit 1
fi
name="tpx-test-$slot"
export JACK_DEFAULT_SERVER="$name"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
log=$(mktemp)
# Realtime, as a JACK server runs on a user's machine: without it the
# dummy driver and every client's process thread compete with whatever else
# runs, and on a busy machine the driver falls behind (XRuns of the server)
# and clients miss cycles. Where realtime scheduling is not allowed the
# server says so in its log and runs without. The server keeps the slot's
# lock (descriptor 9) while it runs.
jackd -R -n "$name" -d dummy -r 44100 -p 256 >"$log" 2>&1 &
jpid=$!
export TPX_JACKD_PID="$jpid"
cleanup() {
    kill -CONT "$jpid" 2>/dev/null
    kill "$jpid" 2>/dev/null
    wait "$jpid" 2>/dev/null
    rm -f "$log"
}
trap cleanup EXIT INT TERM
# Wait until the server answers (up to 15 s), as long as it runs.
up=0
for _ in $(seq 150); do
    if jack_wait -c >/dev/null 2>&1 && jack_lsp >/dev/null 2>&1; then
        up=1
        break
    fi
    kill -0 "$jpid" 2>/dev/null || break
    sleep 0.1
done
if [ "$up" -ne 1 ]; then
    echo "with-jackd: JACK server did not start (the harness, not the program):" >&2
    cat "$log" >&2
    exit 1
fi
"$@" 9>&-
