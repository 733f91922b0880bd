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
# shellcheck source=private.sh
. "$(dirname "$0")/private.sh"
# Ended in the reverse order of their start: the session's clients first,
# then the daemon, then the bus.
private_dir with-pipewire tpx-pipewire
conf="$dir/home/.config"
mkdir -p "$conf/pipewire/pipewire.conf.d" "$conf/wireplumber/main.lua.d" "$conf/wireplumber/bluetooth.lua.d"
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
private_pulse_files
bus="unix:path=$dir/bus"

# start NAME COMMAND...: a daemon of the session, on its bus.
start() {
    _name=$1
    shift
    private_start "$_name" DBUS_SESSION_BUS_ADDRESS="$bus" "$@"
}
# await_socket PATH WHAT: waits up to 5 s for WHAT's socket PATH.
await_socket() {
    for _ in $(seq 50); do
        [ -S "$1" ] && return 0
        sleep 0.1
    done
    private_failed "$2 did not start"
}
start dbus dbus-daemon --session --address="$bus" --nofork --nopidfile
await_socket "$dir/bus" "the session bus"
start pipewire pipewire
pw_pid=$last
await_socket "$dir/run/pipewire-0" "PipeWire"
start wireplumber wireplumber
start pipewire-pulse pipewire-pulse
export PIPEWIRE_RUNTIME_DIR="$dir/run"
export TPX_PIPEWIRE_PID="$pw_pid"
export TPX_PIPEWIRE_PIDS="${pids# }"
export TPX_PIPEWIRE_BUS="$bus"
private_pulse_client "$dir/run/pulse/native" "$sink"
# Until pipewire-pulse answers and WirePlumber has made the null sink the
# default.
private_await_sink "$sink" "the session did not make its null sink the default"
"$@"
