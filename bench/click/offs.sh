#!/bin/sh
# The latest click after a switch-off, on the desktop's sound servers
# (PulseAudio, PipeWire's server for it, PipeWire's JACK), each private to
# the run: the real binary in Audio and Beep mode at 296 BPM, switched off
# AIMS ms after a click was asked for (across the output's delay, where the
# click is asked for and not yet heard), through tests/click/e2e_desktop.sh.
# Prints per run when the latest click began, after the program had the
# switch-off (negative: the click asked for was withdrawn, the latest is the
# one before, a beat earlier).
# Usage: bench/click/offs.sh BUILD_DIR [REPEATS] [SERVERS] [AIMS]
#   REPEATS of each (default 2); SERVERS a list of pulse, pipewire, pwjack;
#   AIMS in ms after the click's call (default "0 10 20 30 40")
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [REPEATS] [SERVERS] [AIMS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
repeats=${2:-2}
servers=${3:-pulse pipewire pwjack}
aims=${4:-0 10 20 30 40}
support="$root/tests/support"
# A /dev/shm of its own, as the tests have.
[ -n "${TPX_OWN_SHM:-}" ] || exec sh "$support/own-shm.sh" sh "$0" "$@"
export LC_ALL=C
printf '%-9s %-5s %6s  %s\n' server mode aim_ms "latest click after the program had the switch-off, ms"
for s in $servers; do
    case $s in
    pulse) run="sh $support/with-pulseaudio.sh sh" rec=pulse ;;
    pipewire) run="sh $support/with-pipewire.sh sh" rec=pulse ;;
    pwjack) run="sh $support/with-pipewire.sh pw-jack sh" rec=jack ;;
    *) continue ;;
    esac
    for mode in audio beep; do
        for aim in $aims; do
            line=""
            for _ in $(seq "$repeats"); do
                # shellcheck disable=SC2086
                v=$($run "$root/tests/click/e2e_desktop.sh" "$rec" "$mode" "$build/tempix" "$build/tests/click/onsets" "$aim" 2>&1 |
                    sed -n 's/.*, \(-*[0-9.]*\) ms after the program had it$/\1/p')
                line="$line ${v:-miss}"
            done
            printf '%-9s %-5s %6s %s\n' "$s" "$mode" "$aim" "$line"
        done
    done
done
