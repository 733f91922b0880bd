#!/bin/sh
# What Tempix costs when it is silent, and while it clicks, on a JACK server
# and a private X server:
#   start-up   exec to window shown and peak resident size, against a bare
#              Qt window, alternately in the same run (bench/ui/startup_bench)
#   idle       CPU (time on the CPU of all its threads, from
#              /proc/PID/task/*/schedstat) and wake-ups a second (voluntary
#              context switches of all its threads) before the first click
#              and after the click was switched on and off again, once its
#              sound output has closed
#   clicking   the same at 120 BPM in Audio mode, side by side with klick at
#              120 BPM on the same server in the same seconds
# Usage: tests/support/with-jackd.sh bench/idle/run.sh BUILD_DIR [SECONDS [OLD_TEMPIX]]
# OLD_TEMPIX, a build of an earlier version, is measured the same way after
# Tempix, for a before and after in one run.
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-10}
old=${3:-}
. "$(dirname "$0")/../../tests/support/xvfb.sh"
start_xvfb 1024 768

now_ns() { date +%s%N; }

# cpu_ns and voluntary context switches of all threads of a process.
counters() {
    cpu=$(cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f", s}')
    vol=$(cat /proc/"$1"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ {s += $2} END {printf "%.0f", s}')
    echo "$cpu $vol"
}

# measure LABEL PID...: CPU and wake-ups of each process over $seconds.
measure() {
    label=$1
    shift
    before=""
    for p in "$@"; do before="$before $(counters "$p")"; done
    t0=$(now_ns)
    sleep "$seconds"
    t1=$(now_ns)
    set -- "$@"
    i=1
    for p in "$@"; do
        b=$(echo "$before" | awk -v i=$i '{print $(2 * i - 1), $(2 * i)}')
        a=$(counters "$p")
        name=$(cat /proc/"$p"/comm)
        echo "$b $a" | awk -v label="$label" -v name="$name" -v ns=$((t1 - t0)) \
            '{printf "%-34s %-8s CPU %6.3f %% of a core, %6.1f wake-ups/s\n", label, name, 100 * ($3 - $1) / ns, ($4 - $2) * 1e9 / ns}'
        i=$((i + 1))
    done
}

tempix_port() { jack_lsp | grep '^tempix:' | head -n 1; }

run_one() { # BINARY LABEL
    start_tempix "$1"
    xdotool windowfocus --sync "$wid"
    sleep 2
    measure "$2: before the first click" "$app"
    xdotool key Tab space
    for _ in $(seq 100); do
        [ -n "$(tempix_port)" ] && break
        sleep 0.1
    done
    [ -n "$(tempix_port)" ] || fail "no output port of the program"
    klick -n tpx-klick -P 120 >/dev/null 2>&1 &
    klick=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $klick"
    sleep 2
    measure "$2: clicking at 120 BPM, and klick" "$app" "$klick"
    kill "$klick"
    wait "$klick" 2>/dev/null || true
    xdotool key space
    t0=$(now_ns)
    for _ in $(seq 200); do
        [ -z "$(tempix_port)" ] && break
        sleep 0.1
    done
    if [ -z "$(tempix_port)" ]; then
        echo "$2: the output closed $(( ($(now_ns) - t0) / 1000000 )) ms after the click was switched off"
    else
        echo "$2: the output is still open 20 s after the click was switched off"
    fi
    sleep 1
    measure "$2: after the click was on and off" "$app"
    kill "$app"
    wait "$app" 2>/dev/null || true
}

"$build/bench/ui/startup_bench" "$build/tempix" "$build/bench/ui/bare_window" 20
run_one "$build/tempix" "tempix"
[ -z "$old" ] || run_one "$old" "earlier tempix"
