#!/bin/sh
# The first click of a run on JACK (dummy driver), with the real binary: the
# interval from the first click to the second at 120 BPM (500 ms), on the
# program's first run and on a run after 8 s off (the output closed for the
# silence), and the time from the toggle to the first click.
# Usage: bench/click/first.sh BUILD_DIR [RUNS]
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [RUNS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
runs=${2:-3}
if [ -z "${TPX_CLICK_BENCH_JACK:-}" ]; then
    TPX_CLICK_BENCH_JACK=1 exec "$root/tests/support/with-jackd.sh" "$here/first.sh" "$build" "$runs"
fi
. "$root/tests/support/xvfb.sh"
start_xvfb 1024 768
now_ns() { awk '{print int($1 * 1e9)}' /proc/uptime; }
# The monotonic clock, as click_rec writes it.
mono_ns() { python3 -c 'import time; print(time.clock_gettime_ns(time.CLOCK_MONOTONIC))'; }
# One recorded run: the toggle on, 3 s of clicks, off.
record() {
    out=$1
    "$build/bench/click/click_rec" "$out" 3 "tempix=$app:tempix" >/dev/null 2>&1 &
    rec=$!
    sleep 0.3
    t0=$(mono_ns)
    press 34 147
    wait "$rec"
    press 34 147
    echo "# toggle $t0" >>"$out"
}
report() {
    awk -v what="$1" '/^# toggle/ {t0 = $3} /^tempix / {n++; t[n] = $2}
        END { if (n < 3) { print what ": fewer than 3 clicks recorded (the harness missed)"; exit }
              printf "%s: toggle to first click %.1f ms, first interval %.2f ms, second %.2f ms\n",
                     what, (t[1] - t0) / 1e6, (t[2] - t[1]) / 1e6, (t[3] - t[2]) / 1e6 }' "$2"
}
for i in $(seq "$runs"); do
    start_tempix "$build/tempix"
    xdotool windowfocus --sync "$wid"
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    press() { xdotool mousemove --window "$wid" $(($1 * WIDTH / 164)) $(($2 * HEIGHT / 170)) click 1; }
    record "$TEST_DIR/first-$i.txt"
    report "run $i, first run" "$TEST_DIR/first-$i.txt"
    sleep 8
    record "$TEST_DIR/again-$i.txt"
    report "run $i, after 8 s off" "$TEST_DIR/again-$i.txt"
    xdotool key --window "$wid" alt+F4 2>/dev/null
    wait_exit "$app" || fail "exit code $?"
done
