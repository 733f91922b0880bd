#!/bin/sh
# Runs a command with a private PipeWire: pipewire, WirePlumber and
# pipewire-pulse in a runtime folder and a HOME of their own (removed
# after), with a session bus of their own, a null sink "tpx_null" (44100 Hz stereo) made the default.
# Exports PULSE_SERVER (pipewire-pulse's socket) and TPX_PIPEWIRE_PIDS; JACK
# is pointed at a server that does not exist unless the command runs under
# pw-jack itself (TPX_PW_JACK=1: PipeWire's libjack takes the place of
# jackd's, and the sound service finds PipeWire's JACK first).
# Usage: with-pipewire.sh COMMAND [ARG...]
set -u
dir=$(mktemp -d)
mkdir -p "$dir/run" "$dir/home"
chmod 700 "$dir/run"
pids=""
cleanup() {
    for p in $pids; do kill -CONT "$p" 2>/dev/null; kill "$p" 2>/dev/null; done
    for p in $pids; do wait "$p" 2>/dev/null; done
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM
export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home" PIPEWIRE_RUNTIME_DIR="$dir/run"
unset PIPEWIRE_REMOTE
export DISABLE_RTKIT=1
# The graph at the null sink's rate, as the JACK tests' server runs.
mkdir -p "$dir/home/.config/pipewire/pipewire.conf.d"
echo 'context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }' \
    >"$dir/home/.config/pipewire/pipewire.conf.d/tpx-rate.conf"
# A session bus of its own, as a desktop session has: WirePlumber needs one.
dbus-daemon --session --nofork --address="unix:path=$dir/run/bus" >/dev/null 2>&1 &
pids="$pids $!"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/run/bus"
for _ in $(seq 50); do [ -S "$dir/run/bus" ] && break; sleep 0.1; done
pipewire >"$dir/pipewire.log" 2>&1 &
pids="$pids $!"
for _ in $(seq 50); do [ -S "$dir/run/pipewire-0" ] && break; sleep 0.1; done
wireplumber >"$dir/wireplumber.log" 2>&1 &
pids="$pids $!"
pipewire-pulse >"$dir/pulse.log" 2>&1 &
pids="$pids $!"
export PULSE_SERVER="unix:$dir/run/pulse/native" TPX_PIPEWIRE_PIDS="$pids"
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
    echo "with-pipewire: pipewire-pulse did not answer (the harness, not the program):" >&2
    cat "$dir"/*.log >&2
    exit 1
fi
pactl load-module module-null-sink sink_name=tpx_null rate=44100 channels=2 >/dev/null
for _ in $(seq 50); do
    pactl list short sinks 2>/dev/null | grep -q tpx_null && break
    sleep 0.1
done
pactl set-default-sink tpx_null >/dev/null 2>&1
[ -n "${TPX_PW_DEBUG:-}" ] && cat "$dir"/*.log >&2
if [ "${TPX_PW_JACK:-0}" = 1 ]; then
    pw-jack "$@"
else
    export JACK_DEFAULT_SERVER=tpx-no-server JACK_NO_START_SERVER=1
    "$@"
fi
