#!/bin/sh
# Runs a command with a private PipeWire session as a desktop has it: the
# PipeWire daemon, WirePlumber as its session manager and pipewire-pulse as
# its PulseAudio server, on a session bus of their own, with a null sink as
# the default sink.
# Usage: with-pipewire.sh COMMAND [ARG...]
#
# The session lives in a folder of its own (runtime folder, HOME, config and
# state of the daemons): nothing of the user's session takes part, and
# several tests can run at once. Exported for the command:
#   PIPEWIRE_RUNTIME_DIR  where native clients (pw-cat, pw-jack's libjack)
#                         find the daemon's socket
#   PULSE_SERVER          unix:SOCKET of pipewire-pulse
#   PULSE_COOKIE, PULSE_CLIENTCONFIG
#                         a cookie and a client configuration of the folder,
#                         so that PulseAudio clients write nothing under HOME
#                         and start no server of their own
#   TPX_PIPEWIRE_PID      the daemon's process id, TPX_PIPEWIRE_PIDS the
#                         session's (bus, daemon, WirePlumber, pipewire-pulse),
#                         for tests that stop or end it
#   TPX_PIPEWIRE_BUS      the session bus's address (the command keeps its own)
#   TPX_PULSE_SINK        the null sink (44100 Hz, 2 channels; the graph runs
#                         at 44100 Hz, so nothing is resampled)
#   TPX_PULSE_MONITOR     its monitor source, which the recorder records
# The session is ended and the folder removed when the command ends.
#
# Run as root, as CI does, the daemons only warn (realtime through rtkit is
# not there, root sets it itself): their logs are printed only when the
# session does not come up.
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
dir=$(mktemp -d "${TMPDIR:-/tmp}/tpx-pipewire-XXXXXX") || {
    echo "with-pipewire: no temporary folder (the harness, not the program)" >&2
    exit 1
}
pids=""
cleanup() {
    # The session's clients first, then the daemon, then the bus.
    for p in $(echo "$pids" | tr ' ' '\n' | sed '1!G;h;$!d'); do
        kill -CONT "$p" 2>/dev/null
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
conf="$dir/home/.config"
mkdir -p "$dir/run" "$conf/pipewire/pipewire.conf.d" "$conf/wireplumber/main.lua.d" \
    "$conf/wireplumber/bluetooth.lua.d"
chmod 700 "$dir/run"
sink=tpx_null
cat >"$conf/pipewire/pipewire.conf.d/tpx-null-sink.conf" <<EOF
context.properties = {
    default.clock.rate = 44100
    default.clock.allowed-rates = [ 44100 ]
}
context.objects = [
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = $sink
            node.description = Null
            media.class = Audio/Sink
            object.linger = true
            audio.position = [ FL FR ]
            audio.rate = 44100
        }
    }
]
EOF
# No devices of the machine: the null sink is the only one.
cat >"$conf/wireplumber/main.lua.d/51-tpx-no-devices.lua" <<EOF
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
echo 'bluez_monitor.enabled = false' >"$conf/wireplumber/bluetooth.lua.d/51-tpx-no-devices.lua"
head -c 256 /dev/urandom >"$dir/cookie"
printf 'autospawn = no\n' >"$dir/client.conf"
bus="unix:path=$dir/bus"

# start NAME COMMAND...: a daemon of the session, its output in NAME.log.
start() {
    _name=$1
    shift
    (
        cd "$dir" || exit 1
        exec env -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER -u PIPEWIRE_REMOTE -u JACK_DEFAULT_SERVER \
            HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PIPEWIRE_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$conf" \
            XDG_STATE_HOME="$dir/home/.local/state" XDG_DATA_HOME="$dir/home/.local/share" \
            XDG_CACHE_HOME="$dir/home/.cache" DBUS_SESSION_BUS_ADDRESS="$bus" "$@"
    ) >"$dir/$_name.log" 2>&1 &
    pids="$pids $!"
}
harness_failed() {
    echo "with-pipewire: $* (the harness, not the program):" >&2
    for _l in "$dir"/*.log; do
        echo "--- $(basename "$_l")" >&2
        cat "$_l" >&2
    done
    exit 1
}
start dbus dbus-daemon --session --address="$bus" --nofork --nopidfile
for _ in $(seq 50); do
    [ -S "$dir/bus" ] && break
    sleep 0.1
done
[ -S "$dir/bus" ] || harness_failed "the session bus did not start"
start pipewire pipewire
pw_pid=${pids##* }
for _ in $(seq 50); do
    [ -S "$dir/run/pipewire-0" ] && break
    sleep 0.1
done
[ -S "$dir/run/pipewire-0" ] || harness_failed "PipeWire did not start"
start wireplumber wireplumber
start pipewire-pulse pipewire-pulse
export PIPEWIRE_RUNTIME_DIR="$dir/run"
export PULSE_SERVER="unix:$dir/run/pulse/native"
export PULSE_COOKIE="$dir/cookie"
export PULSE_CLIENTCONFIG="$dir/client.conf"
export TPX_PIPEWIRE_PID="$pw_pid"
export TPX_PIPEWIRE_PIDS="${pids# }"
export TPX_PIPEWIRE_BUS="$bus"
export TPX_PULSE_SINK="$sink"
export TPX_PULSE_MONITOR="$sink.monitor"
# Wait until pipewire-pulse answers and WirePlumber has made the null sink
# the default (15 s).
up=0
for _ in $(seq 150); do
    if pactl get-default-sink 2>/dev/null | grep -qx "$sink"; then
        up=1
        break
    fi
    for p in $pids; do
        kill -0 "$p" 2>/dev/null || harness_failed "a daemon of the session ended at its start"
    done
    sleep 0.1
done
[ "$up" -eq 1 ] || harness_failed "the session did not make its null sink the default"
"$@"
