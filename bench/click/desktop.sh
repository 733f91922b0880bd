#!/bin/sh
# The click of the real binary on a desktop's sound servers, counted in the
# null sink's own frames: PulseAudio, PipeWire (through its own stream API),
# PipeWire's server for PulseAudio (pwpulse: the native stream cannot open,
# its remote named where no daemon listens) and PipeWire's JACK (pw-jack),
# each private to the run (with-pulseaudio.sh, with-pipewire.sh). For each:
# Audio and Beep mode at 130 and 296 BPM, the recorder of the sink's monitor
# asking for 100 ms (as desktop streams do) and for 10 ms; on PipeWire's
# servers also a run (rec_ms "100q") with the quantum forced to 256, 2048
# and 256 frames while it clicks. Prints per run the onset deviation from the least-squares
# grid (sd, largest), the tempo error against the sink's clock, and the
# first interval against the beat. On every server Debian's gtick clicks
# at the same tempo in the same recording, a peer that writes one
# continuous stream through the PulseAudio protocol (driven through the
# options file of a HOME of the run's own, its Start button clicked), on the
# sink's right channel alone: on PipeWire's JACK Tempix plays on the left
# channel only; elsewhere gtick plays into a remap sink of the null sink's
# right channel, Tempix on both, and a click on the right that lies on one
# on the left is Tempix's. A row "gtick" follows each of Tempix's.
# Usage: bench/click/desktop.sh BUILD_DIR [SECONDS] [SERVERS]
#   SECONDS per run (default 20); SERVERS a list of pulse, pipewire, pwpulse,
#   pwjack (default all but pwpulse)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [SECONDS] [SERVERS]" >&2; exit 2; }
build=$(cd "$1" && pwd)
seconds=${2:-20}
servers=${3:-pulse pipewire pwjack}
support="$root/tests/support"
# A /dev/shm of its own, as the tests have: JACK's metadata store is not
# there before the program starts, as on a machine where no JACK client has
# run since it started.
[ -n "${TPX_OWN_SHM:-}" ] || exec sh "$support/own-shm.sh" sh "$0" "$@"

if [ -z "${TPX_DESKTOP_SERVER:-}" ]; then
    printf '%-9s %-5s %4s %6s  %8s %8s %9s %10s %6s\n' server mode bpm rec_ms sd_ms max_ms tempo_% first_ms clicks
    for s in $servers; do
        case $s in
        pulse) TPX_DESKTOP_SERVER=$s "$support/with-pulseaudio.sh" "$here/desktop.sh" "$build" "$seconds" ;;
        pipewire) TPX_DESKTOP_SERVER=$s "$support/with-pipewire.sh" "$here/desktop.sh" "$build" "$seconds" ;;
        pwpulse)
            TPX_DESKTOP_SERVER=$s "$support/with-pipewire.sh" env PIPEWIRE_REMOTE=tpx-no-daemon "$here/desktop.sh" \
                "$build" "$seconds"
            ;;
        pwjack) TPX_DESKTOP_SERVER=$s "$support/with-pipewire.sh" pw-jack "$here/desktop.sh" "$build" "$seconds" ;;
        esac
    done
    exit 0
fi

. "$support/xvfb.sh"
start_xvfb 1024 768
start_tempix "$build/tempix"
xdotool windowfocus --sync "$wid"
sleep 0.5
eval "$(xdotool getwindowgeometry --shell "$wid")"
press() { xdotool mousemove --window "$wid" $(($1 * WIDTH / 164)) $(($2 * HEIGHT / 170)) click 1; }

# The peer: gtick at TEMPO through pipewire-pulse, on the sink's right
# channel only. Its options file, in a HOME of the run's own, sets the
# tempo (its scale reaches 300 BPM with MaxBPM) and the sound server.
peer="" peerpid=""
stop_peer() {
    [ -n "$peerpid" ] && kill "$peerpid" 2>/dev/null && wait "$peerpid" 2>/dev/null
    peerpid=""
}
start_peer() {
    stop_peer
    mkdir -p "$TEST_DIR/gtick"
    printf '%s\n' "SampleFilename = <default>" "SoundDevice = <pulseaudio>" "MinBPM = 30" "MaxBPM = 300" \
        "Speed = $1" "Volume = 100" "Meter = 1" "Accents = 1" "VisualTick = 0" >"$TEST_DIR/gtick/.gtickrc"
    # gtick's stream is mono: off PipeWire's JACK it goes to a sink that
    # feeds the null sink's right channel alone.
    sinkvar=""
    if [ "$TPX_DESKTOP_SERVER" != pwjack ]; then
        pactl list short sinks 2>/dev/null | grep -q tpx_right ||
            pactl load-module module-remap-sink sink_name=tpx_right master="$TPX_PULSE_SINK" channels=1 \
                master_channel_map=front-right channel_map=mono remix=no >/dev/null 2>&1
        sinkvar=tpx_right
    fi
    HOME="$TEST_DIR/gtick" env ${sinkvar:+PULSE_SINK=$sinkvar} gtick >"$TEST_DIR/gtick/log" 2>&1 &
    peerpid=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $peerpid"
    gw=""
    for _ in $(seq 50); do
        gw=$(xdotool search --onlyvisible --pid "$peerpid" --name '^GTick [0-9]' 2>/dev/null | head -n 1)
        [ -n "$gw" ] && break
        sleep 0.1
    done
    peer=""
    [ -n "$gw" ] || { echo "gtick: no window, no peer at $1 BPM"; return 0; }
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$gw")"
    # Its Start button, below the middle of its window.
    xdotool mousemove --window "$gw" $((WIDTH / 2)) $((HEIGHT * 253 / 295)) click 1
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    if [ "$TPX_DESKTOP_SERVER" = pwjack ]; then
        for _ in $(seq 50); do
            jack_lsp 2>/dev/null | grep -q '^GTick metronome:output_FL$' && break
            sleep 0.1
        done
        jack_disconnect 'GTick metronome:output_FL' Null:playback_FL 2>/dev/null || {
            echo "gtick: no stream, no peer at $1 BPM"
            return 0
        }
    else
        for _ in $(seq 50); do
            pactl list sink-inputs 2>/dev/null | grep -q 'application.name = "GTick' && break
            sleep 0.1
        done
        pactl list sink-inputs 2>/dev/null | grep -q 'application.name = "GTick' || {
            echo "gtick: no stream, no peer at $1 BPM"
            return 0
        }
    fi
    peer=yes
    sleep 1
}
# Tempix on the left channel alone, once its ports have come (they are
# connected to both when they come, and stay so through a short silence).
left_only() {
    for _ in $(seq 200); do
        c=$(jack_lsp -c tempix:out_2 2>/dev/null)
        if [ -n "$c" ]; then
            echo "$c" | grep -q 'Null:playback_FR' || return 0
            jack_disconnect tempix:out_2 Null:playback_FR 2>/dev/null && return 0
        fi
        sleep 0.01
    done
    echo "tempix: its right port did not come"
}
for mode in audio beep; do
    if [ "$mode" = beep ]; then press 67 147; else press 67 137; fi
    for tempo in 130 296; do
        press 132 24
        xdotool key ctrl+a
        xdotool type --delay 80 "$tempo"
        wait_title "$wid" "$tempo BPM - Tempix 0.99p"
        start_peer "$tempo"
        runs="100 10"
        # On PipeWire's servers also a run across changes of the quantum.
        [ "$TPX_DESKTOP_SERVER" != pulse ] && runs="$runs 100q"
        for rec in $runs; do
            out="$TEST_DIR/$mode-$tempo-$rec.txt"
            "$build/bench/click/sink_rec" "$out" "$seconds" "${rec%q}" &
            recpid=$!
            sleep 0.5
            press 34 147 # on
            [ -n "$peer" ] && [ "$TPX_DESKTOP_SERVER" = pwjack ] && left_only
            if [ "$rec" != "${rec%q}" ]; then
                step=$(awk -v s="$seconds" 'BEGIN {print s / 4}')
                # On PipeWire's own remote, also where the program's is named away.
                for q in 256 2048 256; do
                    sleep "$step"
                    env -u PIPEWIRE_REMOTE pw-metadata -n settings 0 clock.force-quantum "$q" >/dev/null
                done
                sleep "$step"
                env -u PIPEWIRE_REMOTE pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null
            fi
            wait "$recpid"
            press 34 147 # off
            sleep 1.5
            for ch in 0 ${peer:+1}; do
            [ "$ch" = 1 ] && label=gtick || label=$mode
            # On the right channel gtick's clicks alone: one that lies on a
            # click of Tempix's (its first, before its right port went) is
            # Tempix's.
            awk -v server="$TPX_DESKTOP_SERVER" -v mode="$label" -v bpm="$tempo" -v rec="$rec" -v ch="$ch" '
                /^# rate/ {rate = $3}
                $1 == 0 {left[$2] = 1}
                $1 == ch && ch == 0 {f[n++] = $2}
                $1 == ch && ch == 1 {right[m++] = $2}
                END {
                    for (i = 0; i < m; i++) {
                        mine = 0
                        for (l in left) if (right[i] - l < 90 && l - right[i] < 90) mine = 1
                        if (!mine) f[n++] = right[i]
                    }
                    if (n < 4) { printf "%-9s %-5s %4d %6s  fewer than 4 clicks recorded\n", server, mode, bpm, rec; exit }
                    # The grid: least squares of frame against beat number.
                    for (k = 0; k < n; k++) { sk += k; sf += f[k]; skk += k * k; skf += k * f[k] }
                    b = (n * skf - sk * sf) / (n * skk - sk * sk); a = (sf - b * sk) / n
                    for (k = 0; k < n; k++) { d = (f[k] - a - b * k) / rate * 1000; ss += d * d; if (d < 0) d = -d; if (d > mx) mx = d }
                    beat = rate * 60 / bpm
                    printf "%-9s %-5s %4d %6s  %8.3f %8.3f %9.5f %10.2f %6d\n", server, mode, bpm, rec, sqrt(ss / n), mx,
                        (beat / b - 1) * 100, (f[1] - f[0]) / rate * 1000 - 60000 / bpm, n
                }' "$out"
            done
        done
    done
done
stop_peer
xdotool key --window "$wid" alt+F4 2>/dev/null
wait_exit "$app" || fail "exit code $?"
[ -s "$TEST_DIR/stderr" ] && { echo "on stderr:"; cat "$TEST_DIR/stderr"; }
exit 0
