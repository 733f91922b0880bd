#!/bin/sh
# Where the CPU goes while Tempix clicks: each of its threads (time on the
# CPU from /proc/PID/task/TID/schedstat, wake-ups its voluntary context
# switches), and klick's, clicking at the same tempo on the same JACK
# server in the same seconds, and a bare thread that wakes every 10 ms and
# does nothing (bench/idle/bare_wake, where the build has the benchmarks):
# the floor of the dialog thread's cost on this machine. With STRACE=1 the dialog thread's system calls
# are counted as well, for the same seconds (strace slows that thread, so
# the CPU figures of such a run are not the program's own). With PERF=1
# perf samples every thread of the program on the CPU clock for the same
# seconds (20 kHz, kernel included where perf_event_paranoid allows), and
# the report shows each thread's share by library and by function.
# Usage: tests/support/with-jackd.sh bench/idle/threads.sh BUILD_DIR [SECONDS [BPM [TEMPIX]]]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-15}
tempo=${3:-296}
binary=${4:-$build/tempix}
. "$(dirname "$0")/../../tests/support/xvfb.sh"
start_xvfb 1024 768

now_ns() { date +%s%N; }

# One line per thread: tid name cpu_ns voluntary_switches
threads() {
    for t in /proc/"$1"/task/*; do
        tid=${t##*/}
        cpu=$(awk '{print $1}' "$t/schedstat" 2>/dev/null) || continue
        vol=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
        name=$(tr ' ' '_' <"$t/comm")
        echo "$1 $tid $name $cpu $vol"
    done
}

start_tempix "$binary"
xdotool windowfocus --sync "$wid"
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$wid")"
press() { xdotool mousemove --window "$wid" $(($1 * WIDTH / 164)) $(($2 * HEIGHT / 170)) click 1; }
press 132 24
xdotool key ctrl+a
xdotool type --delay 80 "$tempo"
wait_title "$wid" "$tempo BPM - Tempix 0.99p"
press 34 147 # the toggle: on
klick -n tpx-klick -e "$tempo" >/dev/null 2>&1 &
klick=$!
CLEANUP_PIDS="$CLEANUP_PIDS $klick"
bare=""
if [ -x "$build/bench/idle/bare_wake" ]; then
    "$build/bench/idle/bare_wake" &
    bare=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $bare"
fi
sleep 2

strace_pid=""
if [ "${STRACE:-0}" = 1 ]; then
    strace -c -q -o "$TEST_DIR/strace.txt" -p "$app" &
    strace_pid=$!
    sleep 0.5
fi
perf_pid=""
if [ "${PERF:-0}" = 1 ]; then
    perf record -q -F 20000 -e cpu-clock -g -o "${PERF_DATA:-$TEST_DIR/perf.data}" -p "$app" >/dev/null 2>&1 &
    perf_pid=$!
    sleep 0.5
fi
before=$( (threads "$app"; threads "$klick"; [ -z "$bare" ] || threads "$bare") )
t0=$(now_ns)
sleep "$seconds"
t1=$(now_ns)
after=$( (threads "$app"; threads "$klick"; [ -z "$bare" ] || threads "$bare") )
if [ -n "$strace_pid" ]; then
    kill -INT "$strace_pid"
    wait "$strace_pid" 2>/dev/null || true
fi
if [ -n "$perf_pid" ]; then
    kill -INT "$perf_pid"
    wait "$perf_pid" 2>/dev/null || true
fi
kill "$klick" $bare
wait "$klick" $bare 2>/dev/null || true

printf '%s\n%s\n' "$before" "$after" | awk -v ns=$((t1 - t0)) -v app="$app" -v bare="$bare" '
    { key = $1 " " $2; if (key in cpu) { dc[key] = $4 - cpu[key]; dv[key] = $5 - vol[key] }
      else { cpu[key] = $4; vol[key] = $5; name[key] = $3; order[n++] = key } }
    END {
        for (i = 0; i < n; i++) {
            k = order[i]; if (!(k in dc)) continue
            split(k, p, " "); who = p[1] == app ? "tempix" : p[1] == bare ? "bare" : "klick"
            tc[who] += dc[k]; tv[who] += dv[k]
            if (dc[k] > 0 || dv[k] > 0)
                printf "%-7s %-16s CPU %6.3f %%  %7.1f wake-ups/s\n", who, name[k], 100 * dc[k] / ns, dv[k] * 1e9 / ns
        }
        for (w in tc) printf "%-7s %-16s CPU %6.3f %%  %7.1f wake-ups/s\n", w, "(all)", 100 * tc[w] / ns, tv[w] * 1e9 / ns
    }'
if [ -n "$strace_pid" ]; then
    echo "the dialog thread's system calls in $seconds s:"
    cat "$TEST_DIR/strace.txt"
fi
if [ -n "$perf_pid" ]; then
    echo "where each thread's samples went (perf, $seconds s):"
    perf report -q -i "${PERF_DATA:-$TEST_DIR/perf.data}" --no-children --sort pid,dso -g none 2>/dev/null | head -40
    perf report -q -i "${PERF_DATA:-$TEST_DIR/perf.data}" --no-children --sort pid,sym -g none 2>/dev/null | head -80
fi
kill "$app"
wait "$app" 2>/dev/null || true
