#!/bin/sh
# Runs a command with a private JACK server on the dummy driver.
# Usage: with-jackd.sh COMMAND [ARG...]
# The server gets a name of its own (exported as JACK_DEFAULT_SERVER), so
# several tests can run at once; clients never start a server themselves.
set -u
name="tpx-test-$$"
export JACK_DEFAULT_SERVER="$name"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
log=$(mktemp)
# Realtime, as a JACK server runs on a user's machine: without it the
# dummy driver and every client's process thread compete with whatever else
# runs, and on a busy machine the driver falls behind (XRuns of the server)
# and clients miss cycles. Where realtime scheduling is not allowed the
# server says so in its log and runs without.
jackd -R -n "$name" -d dummy -r 44100 -p 256 >"$log" 2>&1 &
jpid=$!
cleanup() {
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
    echo "with-jackd: JACK server did not start:" >&2
    cat "$log" >&2
    exit 1
fi
"$@"
