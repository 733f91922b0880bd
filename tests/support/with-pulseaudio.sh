#!/bin/sh
# Runs a command with a private PulseAudio server whose default sink is a
# null sink, as a desktop without a sound card has it.
# Usage: with-pulseaudio.sh COMMAND [ARG...]
#
# The server lives in a folder of its own (its runtime folder, HOME, state
# and cookie), reached by its socket alone: nothing of the user's session
# (their server, their D-Bus, their HOME) takes part, and several tests can
# run at once. Exported for the command:
#   PULSE_SERVER       unix:SOCKET of the private server
#   PULSE_COOKIE       its cookie, so that clients write none under HOME
#   PULSE_CLIENTCONFIG a client configuration without autospawn
#   TPX_PULSE_PID      the server's process id, for tests that stop it
#   TPX_PULSE_SINK     the null sink (float32le, 44100 Hz, 2 channels)
#   TPX_PULSE_MONITOR  its monitor source, which the recorder records
# The server is ended and the folder removed when the command ends.
#
# PulseAudio warns when it runs as root without --system (which would be a
# system-wide daemon with other rules): the warning is in its log, which is
# printed only when it does not come up.
set -u
# Where the system allows it (a root shell), the session and the command get
# a /dev/shm of their own, as with-jackd.sh gives its servers: the program
# tries JACK before PulseAudio, and real libjack opens JACK's metadata store
# there, one for every JACK client of the user, before it looks for a
# server. A JACK client elsewhere on the machine that holds the store's lock
# (one stopped, or killed in the middle) makes that open wait, and the
# program's sound service gives the server up after its 0.4 s: the test
# would hear nothing, and blame the program.
if [ -z "${TPX_OWN_SHM:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 &&
    unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /dev/shm' 2>/dev/null; then
    export TPX_OWN_SHM=1
    exec unshare -m --propagation private sh -c \
        'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec sh "$0" "$@"' "$0" "$@"
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/tpx-pulse-XXXXXX") || {
    echo "with-pulseaudio: no temporary folder (the harness, not the program)" >&2
    exit 1
}
pid=""
cleanup() {
    if [ -n "$pid" ]; then
        kill -CONT "$pid" 2>/dev/null
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$dir/run" "$dir/home" "$dir/state"
chmod 700 "$dir/run"
head -c 256 /dev/urandom >"$dir/cookie"
printf 'autospawn = no\n' >"$dir/client.conf"
sink=tpx_null
cat >"$dir/default.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/run/native auth-cookie=$dir/cookie
load-module module-null-sink sink_name=$sink format=float32le rate=44100 channels=2 sink_properties=device.description=Null
set-default-sink $sink
set-default-source $sink.monitor
EOF
# Realtime, as on a desktop (rtkit grants it there; root takes it itself).
(
    cd "$dir" || exit 1
    exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER \
        HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir/home/.config" \
        XDG_STATE_HOME="$dir/home/.local/state" PULSE_RUNTIME_PATH="$dir/run/pulse" PULSE_STATE_PATH="$dir/state" \
        PULSE_COOKIE="$dir/cookie" \
        pulseaudio -n -F "$dir/default.pa" --daemonize=no --use-pid-file=no --system=no --exit-idle-time=-1 \
        --disallow-exit=yes --disallow-module-loading=no --high-priority=yes --realtime=yes \
        --log-target=stderr --log-level=notice
) >"$dir/log" 2>&1 &
pid=$!
export PULSE_SERVER="unix:$dir/run/native"
export PULSE_COOKIE="$dir/cookie"
export PULSE_CLIENTCONFIG="$dir/client.conf"
export TPX_PULSE_PID="$pid"
export TPX_PULSE_SINK="$sink"
export TPX_PULSE_MONITOR="$sink.monitor"
# Wait until the server answers with its null sink as the default (15 s).
up=0
for _ in $(seq 150); do
    if pactl get-default-sink 2>/dev/null | grep -qx "$sink"; then
        up=1
        break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
if [ "$up" -ne 1 ]; then
    echo "with-pulseaudio: PulseAudio did not start (the harness, not the program):" >&2
    cat "$dir/log" >&2
    exit 1
fi
"$@"
