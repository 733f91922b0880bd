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
# shellcheck source=private.sh
. "$(dirname "$0")/private.sh"
private_dir with-pulseaudio tpx-pulse
mkdir -p "$dir/state"
private_pulse_files
sink=tpx_null
cat >"$dir/default.pa" <<EOF
load-module module-native-protocol-unix socket=$dir/run/native auth-cookie=$dir/cookie
load-module module-null-sink sink_name=$sink format=float32le rate=44100 channels=2 sink_properties=device.description=Null
set-default-sink $sink
set-default-source $sink.monitor
EOF
# Realtime, as on a desktop (rtkit grants it there; root takes it itself).
private_start pulseaudio PULSE_RUNTIME_PATH="$dir/run/pulse" PULSE_STATE_PATH="$dir/state" PULSE_COOKIE="$dir/cookie" \
    pulseaudio -n -F "$dir/default.pa" --daemonize=no --use-pid-file=no --system=no --exit-idle-time=-1 \
    --disallow-exit=yes --disallow-module-loading=no --high-priority=yes --realtime=yes \
    --log-target=stderr --log-level=notice
export TPX_PULSE_PID="$last"
private_pulse_client "$dir/run/native" "$sink"
private_await_sink "$sink" "PulseAudio did not start"
"$@"
