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
#
# The slots' lock files live where the system keeps lock files (/run/lock),
# not among temporary files; with none there, in /tmp. JACK leaves its
# servers' semaphores and request pipes in /dev/shm, and the registry and
# segments of the last server: a server's own are removed when it has ended,
# and the shared ones when no other server of this user runs.
set -u
# The server and the command with a /dev/shm of their own, where the
# system allows it (see own-shm.sh): every test runs so already.
[ -n "${TPX_OWN_SHM:-}" ] || exec sh "$(dirname "$0")/own-shm.sh" sh "$0" "$@"
slots=5
uid=$(id -u)
lockroot=/run/lock
[ -d "$lockroot" ] && [ -w "$lockroot" ] || lockroot=${TMPDIR:-/tmp}
lockdir="$lockroot/tpx-jackd-slots-$uid"
mkdir -p "$lockdir"
# Checkouts of an earlier layout lock their slots in /tmp: where that folder
# is, a slot is taken there too (descriptor 8), so that both kinds share the
# servers' names without a clash.
oldlocks="/tmp/tpx-jackd-slots-$uid"
slot=""
for _ in $(seq 600); do
    for i in $(seq 0 $((slots - 1))); do
        exec 9>"$lockdir/$i"
        if flock -n 9; then
            if [ "$oldlocks" = "$lockdir" ] || [ ! -d "$oldlocks" ]; then
                slot=$i
                break 2
            fi
            exec 8>"$oldlocks/$i"
            if flock -n 8; then
                slot=$i
                break 2
            fi
            exec 8>&-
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
    # What JACK keeps of the servers of this slot (the test may have run a
    # second one named after it): no server of these names runs now.
    rm -f "/dev/shm/jack_sem.${uid}_${name}_"* "/dev/shm/jack_sem.${uid}_${name}-"* \
        "/dev/shm/jack_${name}_"* "/dev/shm/jack_${name}-"*
    # The registry and segments, when no other slot is held and no other
    # JACK server of this user runs (the other slots' locks are held while
    # looking, so that none starts meanwhile).
    (
        fd=3
        for i in $(seq 0 $((slots - 1))); do
            [ "$i" = "$slot" ] && continue
            eval "exec $fd>\"\$lockdir/$i\""
            flock -n "$fd" || exit 0
            fd=$((fd + 1))
        done
        pgrep -u "$uid" -x 'jackd|jackdbus' >/dev/null && exit 0
        rm -rf /dev/shm/jack-shm-registry "/dev/shm/jack-${uid}-"* "/dev/shm/jack_db-${uid}" \
            "/dev/shm/jack_sem.${uid}_"* "/dev/shm/jack_"*"_0_0"
    )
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
"$@" 9>&- 8>&-
