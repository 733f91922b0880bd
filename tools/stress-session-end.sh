#!/bin/sh
# Stress of the end of a desktop's sound session around the end of the
# program: the real binary under pw-jack, in Xvfb, on a PipeWire session of
# its own (tests/support/with-pipewire.sh: session bus, PipeWire,
# WirePlumber, pipewire-pulse), clicking in Audio, Beep or MIDI, with or
# without a recorder on the null sink's monitor that leaves shortly before,
# a change of the quantum, or a switch-off a moment before; then the
# program is ended (SIGTERM or its window's close) while a part of the
# session is ended or killed just before, at the same moment or just after,
# or not at all (it ends after the program).
# Not a test: it looks for a crash that shows once in many runs, and keeps
# the core dump of every run that crashed, with gdb's backtraces of all
# threads.
#
# Usage: tools/stress-session-end.sh BUILD_DIR RUNS [LOAD] [OUT_DIR]
#   BUILD_DIR  a build of the tree with the tests (tempix, tests/click/
#              midi_times), the ASan build as well
#   RUNS       how many teardowns
#   LOAD       busy loops beside it (default 0)
#   OUT_DIR    where each run's folder goes (default BUILD_DIR/stress-session-end)
# Prints one line a run (its scenario and the program's status) and a
# summary; a run whose program ended by a signal other than the one sent,
# or did not end in 5 s, keeps its folder (core, backtrace, stderr, the
# session's logs are not kept: they are PipeWire's). Each run's core goes
# into its own folder: the program is started there with no core limit, and
# the system's core pattern is left as it is (it must be a plain file name
# such as "core", as on Debian).
set -u
if [ "${1:-}" = --one ]; then
    # One run, inside the session:
    # --one BUILD MODE END VICTIM SIGNAL OFFSET_MS RUN_DIR OFF PEER QUANTUM
    build=$2 mode=$3 end=$4 victim=$5 sig=$6 offset=$7 rundir=$8 off=$9 peer=${10} quantum=${11}
    here=$(cd "$(dirname "$0")" && pwd)
    unset LC_ALL
    export LC_NUMERIC=C
    # shellcheck source=../tests/support/xvfb.sh
    . "$here/../tests/support/xvfb.sh"
    start_xvfb 1024 768
    if [ "$mode" = midi ]; then
        "$build/tests/click/midi_times" midi-times >/dev/null 2>&1 &
        CLEANUP_PIDS="$CLEANUP_PIDS $!"
        for _ in $(seq 50); do
            jack_lsp 2>/dev/null | grep -q '^midi-times:input' && break
            sleep 0.1
        done
    fi
    (
        cd "$rundir" || exit 1
        # shellcheck disable=SC3045 # dash and bash have it
        ulimit -c unlimited
        exec "$build/tempix"
    ) 2>"$rundir/stderr" &
    app=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $app"
    wid=$(find_window ' BPM - Tempix 0\.99p$')
    [ -n "$wid" ] || {
        echo "no-window"
        exit 0
    }
    xdotool windowfocus --sync "$wid" 2>/dev/null
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    # shellcheck disable=SC2154
    at() { xdotool mousemove --window "$wid" $(($1 * WIDTH / 164)) $(($2 * HEIGHT / 170)) click 1; }
    case $mode in
    beep) at 67 147 ;;
    midi) at 67 157 ;;
    *) at 67 137 ;;
    esac
    at 34 147 # the toggle
    rnd() { awk -v r="$(od -An -N2 -tu2 /dev/urandom)" -v s="$1" 'BEGIN { printf "%.2f", 0.05 + r / 65536 * s }'; }
    # A recorder on the null sink's monitor, as the tests have, that leaves
    # the graph shortly before the end.
    if [ "$peer" = yes ]; then
        "$build/tests/click/onsets" audio ':monitor_FL$' "$(rnd 1.5)" >/dev/null 2>&1 &
        CLEANUP_PIDS="$CLEANUP_PIDS $!"
    fi
    # Clicking for a while: from just after the switch-on to a few beats.
    sleep "$(rnd 1.5)"
    # Another program asks for another period.
    [ "$quantum" = none ] || pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null 2>&1
    # Switched off a moment before the end: the output is open and silent.
    if [ "$off" = yes ]; then
        at 34 147
        sleep "$(rnd 1.5)"
    fi
    # Whether the output (or the MIDI port) was there, for the line.
    ports=$(jack_lsp 2>/dev/null | grep -c '^tempix:\|^Tempix:')
    # The session's parts, in their start order: bus, PipeWire, WirePlumber,
    # pipewire-pulse.
    # shellcheck disable=SC2086 # one word each
    set -- $TPX_PIPEWIRE_PIDS
    case $victim in
    bus) targets=$1 ;;
    pipewire) targets=$2 ;;
    wireplumber) targets=$3 ;;
    pulse) targets=$4 ;;
    all) targets="$4 $3 $2 $1" ;;
    *) targets="" ;;
    esac
    end_session() {
        for p in $targets; do kill -"$sig" "$p" 2>/dev/null; done
    }
    end_program() {
        if [ "$end" = close ]; then
            xdotool windowfocus --sync "$wid" key alt+F4 2>/dev/null
        else
            kill -TERM "$app" 2>/dev/null
        fi
    }
    delay=$(awk -v o="$offset" 'BEGIN { printf "%.3f", (o < 0 ? -o : o) / 1000 }')
    if [ "$offset" -lt 0 ]; then
        end_session
        sleep "$delay"
        end_program
    else
        end_program
        sleep "$delay"
        end_session
    fi
    # The MIDI device gone with its server before the close: the program
    # says so in a box, which takes the Alt+F4; closed, then the window.
    boxed=""
    for _ in $(seq 20); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app" 2>/dev/null && [ "$end" = close ]; then
        box=$(xdotool search --name '^Fehler' 2>/dev/null | head -n 1)
        if [ -n "$box" ]; then
            boxed=" (after a box)"
            xdotool windowfocus --sync "$box" key Return 2>/dev/null
            sleep 0.3
            end_program
        fi
    fi
    for _ in $(seq 50); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app" 2>/dev/null; then
        kill -ABRT "$app" 2>/dev/null # for its core: where it hangs
        wait "$app"
        echo "$ports hang$boxed"
        exit 0
    fi
    wait "$app"
    echo "$ports $?$boxed"
    exit 0
fi

build=$(cd "${1:?BUILD_DIR}" && pwd)
runs=${2:?RUNS}
load=${3:-0}
out=${4:-$build/stress-session-end}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
busy=""
stop_load() {
    for p in $busy; do kill "$p" 2>/dev/null; done
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for _ in $(seq "$load"); do
    sh -c 'while :; do :; done' &
    busy="$busy $!"
done
crashes=0 hangs=0
i=0
while [ "$i" -lt "$runs" ]; do
    i=$((i + 1))
    # The scenario of this run, drawn.
    pick() {
        # shellcheck disable=SC2086 # one word each
        set -- $1
        shift $(($(od -An -N2 -tu2 /dev/urandom) % $#))
        echo "$1"
    }
    mode=$(pick "audio audio beep midi")
    end=$(pick "term term close")
    victim=$(pick "all all pipewire wireplumber pulse bus none")
    sig=$(pick "TERM TERM KILL")
    offset=$(pick "-2000 -300 -100 -30 -10 0 0 5 10 20 50 100 200 400 1000")
    off=$(pick "yes no")
    peer=$(pick "yes no")
    quantum=$(pick "none none 256 2048")
    rundir="$out/run-$i"
    mkdir -p "$rundir"
    # In a /dev/shm of its own, as every test is (tests/support/own-shm.sh).
    result=$(sh "$here/../tests/support/own-shm.sh" sh "$here/../tests/support/with-pipewire.sh" pw-jack sh \
        "$here/stress-session-end.sh" --one "$build" \
        "$mode" "$end" "$victim" "$sig" "$offset" "$rundir" "$off" "$peer" "$quantum" 2>"$rundir/harness.err" |
        tail -n 1)
    expect=0
    [ "$end" = term ] && expect=143
    ports=${result%% *}
    result=${result#* }
    line="run $i: $mode ($ports ports), off before: $off, recorder: $peer, quantum: $quantum, program ended by $end, session's $victim by SIG$sig at ${offset} ms: status $result"
    case $result in
    "$expect" | "$expect (after a box)" | no-window | "") rm -rf "$rundir" ;;
    hang*)
        hangs=$((hangs + 1))
        line="$line HANG"
        ;;
    *)
        crashes=$((crashes + 1))
        line="$line CRASH"
        ;;
    esac
    if [ -d "$rundir" ]; then
        for core in "$rundir"/core*; do
            [ -f "$core" ] || continue
            gdb -batch -ex "thread apply all bt" "$build/tempix" "$core" >"$rundir/backtrace.txt" 2>&1
        done
    fi
    echo "$line"
done
echo "$runs runs, load $load: $crashes crashed, $hangs hung; kept in $out"
