#!/bin/sh
# The MIDI chaos test, run under with-jackd.sh: a JACK server of its own is
# killed and started again under the same name, stopped for a moment, stopped
# and then killed, ended, while chaos_program clicks on it through the MIDI
# service and reopens a JACK output of its own. Ends well if the program
# lived through it all (under the sanitizers: without a report), its clicks
# reach a synthesizer on the last server, and it ends when asked.
# Usage: chaos.sh PROGRAM MIDI_TIMES SECONDS
set -u
program=$1 recorder=$2 seconds=$3
name="${JACK_DEFAULT_SERVER:?run under with-jackd.sh}-chaos"
work=$(mktemp -d)
jpid="" spid="" ppid_=""
fail() {
    echo "FAIL - $*" >&2
    exit 1
}
harness() {
    [ -s "$work/program.err" ] && cat "$work/program.err" >&2
    echo "FAIL - harness missed: $*" >&2
    exit 1
}

# A server of that name, up when jack_lsp answers (within 15 s, as
# with-jackd.sh waits); a synthesizer on it. JACK's registry of servers is
# shared with every other test on the machine: a server refused for want of
# room in it is started again, for half a minute.
start() {
    for _ in $(seq 30); do
        JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -n "$name" -d dummy -r 44100 -p 256 >/dev/null 2>&1 &
        jpid=$!
        for _ in $(seq 300); do
            JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1 && break 2
            kill -0 "$jpid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$jpid" 2>/dev/null
        wait "$jpid" 2>/dev/null
        sleep 1
    done
    JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1 || harness "the server $name did not come up"
    JACK_DEFAULT_SERVER=$name "$recorder" Synth >"$work/synth" 2>/dev/null &
    spid=$!
}
# Whether process $1 has ended within $2 seconds.
ended() {
    for _ in $(seq $(($2 * 20))); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.05
    done
    ! kill -0 "$1" 2>/dev/null
}
# The server goes with signal $1 (killed if it has not ended in 5 s); its
# synthesizer with it. A killed server leaves its entry in JACK's registry
# of servers until the next one of its name starts.
end() {
    [ -n "$jpid" ] || return 0
    kill -CONT "$jpid" 2>/dev/null
    kill "-$1" "$jpid" 2>/dev/null
    kill -KILL "$spid" 2>/dev/null
    ended "$jpid" 5 || kill -KILL "$jpid" 2>/dev/null
    wait "$jpid" "$spid" 2>/dev/null
    jpid="" spid=""
}
# The last server is ended, not killed, and one that had to be killed is
# followed by one more that ends: the registry is left as it was found.
cleanup() {
    [ -n "$ppid_" ] && kill -KILL "$ppid_" 2>/dev/null
    end TERM
    JACK_NO_AUDIO_RESERVATION=1 jackd --no-realtime -n "$name" -d dummy -r 44100 -p 256 >/dev/null 2>&1 &
    jpid=$!
    for _ in $(seq 100); do
        JACK_DEFAULT_SERVER=$name jack_lsp >/dev/null 2>&1 && break
        sleep 0.05
    done
    kill -TERM "$jpid"
    ended "$jpid" 10 || kill -KILL "$jpid" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

start
JACK_DEFAULT_SERVER=$name "$program" >"$work/program" 2>"$work/program.err" &
ppid_=$!
sleep 1
rounds=0
t0=$(date +%s)
while [ $(($(date +%s) - t0)) -lt "$seconds" ]; do
    rounds=$((rounds + 1))
    case $((rounds % 5)) in
    0) end KILL; start ;;                                         # killed, replaced
    1) kill -STOP "$jpid"; sleep 0.3; kill -CONT "$jpid" ;;        # stopped a moment
    2) kill -STOP "$jpid"; sleep 0.3; end KILL; start ;;           # stopped, then killed
    3) end TERM; start ;;                                         # ended, replaced
    4) kill -STOP "$jpid"; sleep 3; kill -CONT "$jpid" ;;          # stopped for a while
    esac
    kill -0 "$ppid_" 2>/dev/null || break
    sleep "0.$((rounds * 37 % 9 + 1))"
done
kill -0 "$ppid_" 2>/dev/null || { cat "$work/program.err" >&2; fail "the program died in round $rounds"; }

# The last server: the program finds it and clicks on it. A synthesizer
# that missed cycles (on a busy machine a client of the server's may starve
# it) may have heard nothing: then a second one is started, which the
# program must find once the first one's port has gone.
end KILL
start
sleep 3
if ! grep -q ' 99 4b 40$' "$work/synth" && grep -q '^# missed' "$work/synth"; then
    kill -KILL "$spid" 2>/dev/null
    wait "$spid" 2>/dev/null
    JACK_DEFAULT_SERVER=$name "$recorder" Synth >"$work/synth" 2>/dev/null &
    spid=$!
    sleep 3
fi
JACK_DEFAULT_SERVER=$name jack_lsp -c > "$work/graph" 2>&1
kill -TERM "$ppid_"
ended "$ppid_" 10 || fail "the program did not end in 10 s when asked"
status=0
wait "$ppid_" || status=$?
ppid_=""
cat "$work/program"
# libjack's metadata store (Berkeley DB) prints its own notes straight on
# stderr when servers come and go under it, past the error function.
if grep -qv '^BDB[0-9]* ' "$work/program.err"; then
    cat "$work/program.err" >&2
    fail "the program wrote on stderr"
fi
[ "$status" -eq 0 ] || fail "the program ended with status $status"
notes=$(grep -c ' 99 4b 40$' "$work/synth")
echo "rounds $rounds, note-ons on the last server $notes"
if [ "$notes" -eq 0 ]; then
    echo "the last server's ports:" >&2
    cat "$work/graph" >&2
    head -5 "$work/synth" >&2
    grep -q '^# missed' "$work/synth" && harness "the synthesizer missed cycles and heard no click"
    fail "no click reached the last server"
fi
exit 0
