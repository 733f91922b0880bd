#!/bin/sh
# The checks of the click recordings, and whose miss a failed one is, on
# recordings made up to the case: a sound program passes, a faulty one is
# the program's miss even beside the recorder's own misses elsewhere, and a
# check the recorder was blind for is the harness's.
# Usage: verdict_test.sh
set -u
verdict="$(dirname "$0")/verdict.awk"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# clicks BEAT N [SHIFT_INDEX SHIFT_MS]: N onsets a beat apart, one shifted.
clicks() {
    awk -v b="$1" -v n="$2" -v k="${3:--1}" -v d="${4:-0}" \
        'BEGIN { for (i = 0; i < n; i++) printf "%.3f\n", 100 + i * b + (i == k ? d : 0) }'
}
# notes N [DROP_ON] [LAST_OFF]: note-on every 500 ms, note-off 100 ms after,
# the note-on DROP_ON left out, the last note-off left out unless LAST_OFF.
notes() {
    awk -v n="$1" -v drop="${2:--1}" -v lastoff="${3:-1}" 'BEGIN {
        for (i = 0; i < n; i++) {
            if (i != drop) printf "%.3f 99 4b 40\n", 100 + i * 500
            if (i < n - 1 || lastoff) printf "%.3f 99 4b 00\n", 200 + i * 500
        }
    }'
}

# case_ NAME WANT CHECK_ARGS... < RECORDING: the checks end with status
# WANT (0 passed, 1 the program's miss, 3 the harness's).
case_() {
    name=$1 want=$2
    shift 2
    out=$(awk "$@" -f "$verdict" -)
    got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $name: status $got, want $want: $out"
        echo "$name" >>"$tmp/failed"
    else
        echo "ok: $name: $out" | tr '\n' ' '
        echo
    fi
}
c130="-v check=clicks -v beat=461.538 -v maxerr=0.1"
# shellcheck disable=SC2086
{
    clicks 461.538 24 | case_ "on the beat" 0 $c130
    { clicks 461.538 24; echo "miss 300 306"; echo "miss 5000 5012"; } | case_ "on the beat, recorder misses between clicks" 0 $c130
    clicks 461.538 24 10 18 | case_ "one click 18 ms late" 0 $c130
    clicks 472 24 | case_ "2.3 % slow" 1 $c130
    { clicks 472 24; echo "miss 300 306"; } | case_ "2.3 % slow, a recorder miss between clicks" 1 $c130
    { clicks 472 24; echo "miss 571 578"; } | case_ "2.3 % slow, a recorder miss at a click" 1 $c130
    clicks 461.538 24 10 30 | case_ "one click 30 ms late" 1 $c130
    { clicks 461.538 24 10 30; echo "miss 4710 4721"; } | case_ "one click 30 ms late, the recorder missed before it" 1 $c130
    { clicks 461.538 24 10 30; echo "miss 4712 4751"; } | case_ "one click 30 ms late, heard in a stretch the recorder missed" 0 $c130
    { clicks 461.538 24 10 50; echo "miss 4730 4751"; } | case_ "one click 50 ms late, the recorder missed less" 1 $c130
    { clicks 461.538 24; for i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18; do
        awk -v i=$i 'BEGIN { printf "miss %.3f %.3f\n", 98 + i * 461.538, 104 + i * 461.538 }'; done; } |
        case_ "most clicks heard in stretches the recorder missed" 3 $c130
    { clicks 461.538 24 10 30; echo "miss 300 306"; } | case_ "one click 30 ms late, a recorder miss elsewhere" 1 $c130
    clicks 461.538 5 | case_ "only 5 clicks" 1 $c130
    { clicks 461.538 5; echo "miss 900 960"; } | case_ "only 5 clicks, the recorder missed 60 ms" 3 $c130
    { clicks 461.538 24 | sed 11d; echo "miss 4700 4720"; } | case_ "a click gone where the recorder missed" 3 $c130
    clicks 461.538 24 | sed 11d | case_ "a click gone" 1 $c130
    clicks 500 7 | case_ "120 BPM" 0 -v check=clicks -v beat=500 -v maxerr=1

    notes 3 | case_ "three notes" 0 -v check=midi
    notes 3 -1 0 | case_ "the last note-off missing" 1 -v check=midi
    { notes 3 -1 0; echo "miss 1200 1206"; } | case_ "the last note-off missing, the recorder missed after it" 3 -v check=midi
    notes 4 1 | case_ "a note-on missing" 1 -v check=midi
    { notes 4 1; echo "miss 598 604"; } | case_ "a note-on missing where the recorder missed" 3 -v check=midi
    { notes 4 1; echo "miss 1700 1706"; } | case_ "a note-on missing, the recorder missed elsewhere" 1 -v check=midi
}
[ ! -s "$tmp/failed" ]
