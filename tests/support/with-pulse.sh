#!/bin/sh
# Runs a command with a private PulseAudio server: a null sink ("tpx_null",
# 44100 Hz stereo) in a runtime folder and a HOME of its own, removed after.
# Exports PULSE_SERVER (its socket) and TPX_PULSE_PID; JACK is pointed at a
# server that does not exist, so the sound service goes to PulseAudio.
# Usage: with-pulse.sh COMMAND [ARG...]
set -u
dir=$(mktemp -d)
mkdir -p "$dir/run" "$dir/home"
chmod 700 "$dir/run"
cleanup() {
    [ -n "${ppid_:-}" ] && kill -CONT "$ppid_" 2>/dev/null && kill "$ppid_" 2>/dev/null && wait "$ppid_" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT INT TERM
export XDG_RUNTIME_DIR="$dir/run" HOME="$dir/home"
export JACK_DEFAULT_SERVER=tpx-no-server JACK_NO_START_SERVER=1
socket="$dir/run/native"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=no \
    -L "module-null-sink sink_name=tpx_null rate=44100 channels=2" \
    -L "module-native-protocol-unix socket=$socket auth-anonymous=1" \
    -L "module-always-sink" >"$dir/log" 2>&1 &
ppid_=$!
export PULSE_SERVER="unix:$socket" TPX_PULSE_PID="$ppid_"
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
    echo "with-pulse: the PulseAudio server did not start (the harness, not the program):" >&2
    cat "$dir/log" >&2
    exit 1
fi
pactl set-default-sink tpx_null >/dev/null 2>&1
"$@"
