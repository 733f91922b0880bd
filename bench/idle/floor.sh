#!/bin/sh
# Tempix clicking against its peers and against the floor, all on one JACK
# server in the same seconds: one or more Tempix binaries (a build before a
# change beside the one after it), klick and jack_metro at the same tempo,
# and the steps of bench/idle/floor_client: a bare JACK client that writes a
# click as klick does (jack), the same with a thread woken every 10 ms by
# clock_nanosleep (sleep) or a timerfd (timerfd), and with a Qt event loop
# and a precise 10 ms QTimer instead of that thread, with a window (qt) and
# without (qtcore), and with Qt's own dispatcher instead of GLib's
# (qt-noglib). For each process, over ROUNDS windows of SECONDS: time on
# the CPU of all its threads (schedstat) and wake-ups a second (voluntary
# context switches), then per thread, each round's figures side by side, so
# that the scatter between rounds shows; and the machine's load meanwhile.
# Usage: tests/support/with-jackd.sh bench/idle/floor.sh BUILD_DIR [SECONDS [BPM [ROUNDS [TEMPIX...]]]]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-20}
tempo=${3:-120}
rounds=${4:-3}
shift $(($# < 4 ? $# : 4))
[ $# -gt 0 ] || set -- "$build/tempix"
[ -x "$build/bench/idle/floor_client" ] || { echo "no $build/bench/idle/floor_client: a build with -DTPX_BENCH=ON" >&2; exit 1; }
. "$(dirname "$0")/../../tests/support/xvfb.sh"
start_xvfb 1024 768

now_ns() { date +%s%N; }
# Busy and all jiffies of the machine, from /proc/stat.
jiffies() { awk '/^cpu / {print $2 + $3 + $4 + $7 + $8, $2 + $3 + $4 + $5 + $6 + $7 + $8}' /proc/stat; }

# One line per thread: label tid name cpu_ns voluntary_switches
threads() {
    for t in /proc/"$2"/task/*; do
        tid=${t##*/}
        cpu=$(awk '{print $1}' "$t/schedstat" 2>/dev/null) || continue
        vol=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
        name=$(tr ' ' '_' <"$t/comm")
        echo "$1 $tid $name $cpu $vol"
    done
}

procs=""
add() { procs="$procs $1:$2"; CLEANUP_PIDS="$CLEANUP_PIDS $2"; }

n=0
for binary in "$@"; do
    n=$((n + 1))
    env "$binary" 2>"$TEST_DIR/stderr.$n" &
    app=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $app"
    wid=$(timeout 20 xdotool search --sync --pid "$app" --name ' BPM - Tempix 0\.99p$' | head -n 1)
    [ -n "$wid" ] || fail "no window of $binary"
    xdotool windowfocus --sync "$wid"
    sleep 0.3
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove --window "$wid" $((132 * WIDTH / 164)) $((24 * HEIGHT / 170)) click 1
    xdotool key ctrl+a
    xdotool type --delay 80 "$tempo"
    wait_title "$wid" "$tempo BPM - Tempix 0.99p"
    xdotool mousemove --window "$wid" $((34 * WIDTH / 164)) $((147 * HEIGHT / 170)) click 1 # the toggle: on
    add "tempix$n" "$app"
done
klick -n tpx-klick -P -e "$tempo" >/dev/null 2>&1 &
add klick $!
jack_metro -n tpx-metro -b "$tempo" -D 20 >/dev/null 2>&1 &
add jack_metro $!
for mode in jack sleep timerfd qt qtcore; do
    "$build/bench/idle/floor_client" "$mode" "$tempo" >/dev/null 2>&1 &
    add "floor-$mode" $!
done
# Qt's own event dispatcher instead of GLib's.
env QT_NO_GLIB=1 "$build/bench/idle/floor_client" qt "$tempo" floor-qt-noglib >/dev/null 2>&1 &
add floor-qt-noglib $!
sleep 3
for p in $procs; do
    kill -0 "${p#*:}" 2>/dev/null || fail "${p%%:*} ended before the measurement (harness)"
done

all() { for p in $procs; do threads "${p%%:*}" "${p#*:}"; done; }
: >"$TEST_DIR/rounds"
for r in $(seq "$rounds"); do
    # Each process is read as long after its round's start as after its
    # end, so the times taken at the two starts of reading count.
    j0=$(jiffies)
    t0=$(now_ns)
    before=$(all)
    sleep "$seconds"
    t1=$(now_ns)
    after=$(all)
    j1=$(jiffies)
    load=$(cut -d' ' -f1 /proc/loadavg)
    busy=$(echo "$j0 $j1" | awk -v cores="$(nproc)" '{printf "%.2f", cores * ($3 - $1) / ($4 - $2)}')
    echo "round $r: $seconds s, load average $load, $busy of $(nproc) cores busy"
    printf '%s\n%s\n' "$before" "$after" | awk -v ns=$((t1 - t0)) -v r="$r" '
        { key = $1 " " $2; if (key in cpu) { print r, $1, $2, $3, 100 * ($4 - cpu[key]) / ns, ($5 - vol[key]) * 1e9 / ns }
          else { cpu[key] = $4; vol[key] = $5 } }' >>"$TEST_DIR/rounds"
done

# The whole of each process, and its threads that ran, round by round.
awk -v rounds="$rounds" '
    { p = $2; t = p " " $3; c[p, $1] += $5; w[p, $1] += $6; tname[t] = $4
      if (!(p in seen)) { seen[p] = 1; order[n++] = p }
      tc[t, $1] += $5; tw[t, $1] += $6; if (!(t in tseen)) { tseen[t] = 1; torder[m++] = t } }
    END {
        printf "%-14s %-16s", "process", "thread"
        for (r = 1; r <= rounds; r++) printf "   round %d           ", r
        printf "\n"
        for (i = 0; i < n; i++) {
            p = order[i]
            printf "%-14s %-16s", p, "(all)"
            for (r = 1; r <= rounds; r++) printf "  %6.3f %% %6.1f/s", c[p, r], w[p, r]
            printf "\n"
            for (k = 0; k < m; k++) {
                t = torder[k]; split(t, q, " "); if (q[1] != p) continue
                any = 0; for (r = 1; r <= rounds; r++) if (tc[t, r] > 0.0005 || tw[t, r] > 0.5) any = 1
                if (!any) continue
                printf "%-14s %-16s", "", tname[t]
                for (r = 1; r <= rounds; r++) printf "  %6.3f %% %6.1f/s", tc[t, r], tw[t, r]
                printf "\n"
            }
        }
    }' "$TEST_DIR/rounds"
