# shellcheck shell=sh
# Sourced by with-pulseaudio.sh and with-pipewire.sh: a folder of the
# script's own for its servers (runtime folder, HOME, config and state), the
# servers started in it with nothing of the user's session, and the
# PulseAudio client's side of it.
#   private_dir SCRIPT PREFIX   makes the folder $dir (PREFIX-XXXXXX in the
#                               temporary folder) and its runtime folder;
#                               SCRIPT names the script in its messages. When
#                               the script ends, the servers started end, the
#                               last started first, and the folder goes
#   private_start NAME [VAR=VALUE...] COMMAND...
#                               a server of the folder, in the background,
#                               its output in $dir/NAME.log: appended to
#                               $pids, $last its process id
#   private_failed MESSAGE      says that the harness failed, with the
#                               servers' logs, and exits 1
#   private_pulse_files         the cookie and a client configuration without
#                               autospawn ($dir/cookie, $dir/client.conf)
#   private_pulse_client SOCKET SINK
#                               exports PULSE_SERVER (unix:SOCKET),
#                               PULSE_COOKIE, PULSE_CLIENTCONFIG,
#                               TPX_PULSE_SINK and TPX_PULSE_MONITOR
#   private_await_sink SINK MESSAGE
#                               waits up to 15 s until the server answers
#                               with SINK as its default sink, as long as
#                               every server runs; private_failed MESSAGE
#                               when it does not
pids=""

private_dir() {
    private_script=$1
    dir=$(mktemp -d "${TMPDIR:-/tmp}/$2-XXXXXX") || {
        echo "$private_script: no temporary folder (the harness, not the program)" >&2
        exit 1
    }
    mkdir -p "$dir/run" "$dir/home"
    chmod 700 "$dir/run"
    trap private_cleanup EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

private_cleanup() {
    for p in $(echo "$pids" | tr ' ' '\n' | sed '1!G;h;$!d'); do
        kill -CONT "$p" 2>/dev/null
        kill "$p" 2>/dev/null
        wait "$p" 2>/dev/null
    done
    rm -rf "$dir"
}

private_start() {
    _name=$1
    shift
    (
        cd "$dir" || exit 1
        exec env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u PULSE_SERVER -u PIPEWIRE_REMOTE \
            -u JACK_DEFAULT_SERVER HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run" PIPEWIRE_RUNTIME_DIR="$dir/run" \
            XDG_CONFIG_HOME="$dir/home/.config" XDG_STATE_HOME="$dir/home/.local/state" \
            XDG_DATA_HOME="$dir/home/.local/share" XDG_CACHE_HOME="$dir/home/.cache" "$@"
    ) >"$dir/$_name.log" 2>&1 &
    last=$!
    pids="$pids $last"
}

private_failed() {
    echo "$private_script: $* (the harness, not the program):" >&2
    for _l in "$dir"/*.log; do
        [ -f "$_l" ] || continue
        echo "--- $(basename "$_l")" >&2
        cat "$_l" >&2
    done
    exit 1
}

private_pulse_files() {
    head -c 256 /dev/urandom >"$dir/cookie"
    printf 'autospawn = no\n' >"$dir/client.conf"
}

private_pulse_client() {
    export PULSE_SERVER="unix:$1"
    export PULSE_COOKIE="$dir/cookie"
    export PULSE_CLIENTCONFIG="$dir/client.conf"
    export TPX_PULSE_SINK="$2"
    export TPX_PULSE_MONITOR="$2.monitor"
}

private_await_sink() {
    for _ in $(seq 150); do
        pactl get-default-sink 2>/dev/null | grep -qx "$1" && return 0
        for p in $pids; do
            kill -0 "$p" 2>/dev/null || private_failed "a server ended at its start"
        done
        sleep 0.1
    done
    private_failed "$2"
}
