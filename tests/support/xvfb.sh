# Sourced by the end-to-end tests: a private X server and helpers to drive
# the real binary in it.
#   start_xvfb WIDTH HEIGHT   starts Xvfb, exports DISPLAY, registers cleanup;
#                             with -noreset, as the helpers below poll it
#                             with short-lived connections of xdotool, and a
#                             server that resets when its last client goes
#                             would reset under the program while it connects
#   find_window TITLE_REGEX   prints the window id (waits up to 20 s)
#   wait_title WID TITLE      waits up to 5 s for the exact title
#   wait_exit PID             waits up to 5 s for the process, returns its status
#   start_tempix BIN [ENV=VALUE...]
#                             starts the program (stderr to $TEST_DIR/stderr)
#                             and waits for its window: sets $app and $wid
#   fail MESSAGE              prints FAIL and exits 1
# Processes started later can be added to CLEANUP_PIDS.
CLEANUP_PIDS=""
TEST_DIR=$(mktemp -d)

cleanup_all() {
    for p in $CLEANUP_PIDS; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$TEST_DIR"
}
trap cleanup_all EXIT INT TERM

fail() {
    echo "FAIL: $*"
    exit 1
}

# The server listens in the abstract socket namespace alone: a socket in
# /tmp/.X11-unix would make that folder where the system has none (a
# container), and no X server removes it.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 "$1x$2x24" -nolisten tcp -nolisten unix -noreset 3>"$TEST_DIR/display" 2>"$TEST_DIR/xvfb.log" &
    CLEANUP_PIDS="$CLEANUP_PIDS $!"
    for _ in $(seq 100); do
        [ -s "$TEST_DIR/display" ] && break
        sleep 0.1
    done
    [ -s "$TEST_DIR/display" ] || fail "Xvfb did not start: $(cat "$TEST_DIR/xvfb.log")"
    export DISPLAY=":$(cat "$TEST_DIR/display")"
    unset QT_QPA_PLATFORM WAYLAND_DISPLAY
    # A runtime directory of the test's own, whatever the caller has.
    mkdir -m 700 "$TEST_DIR/runtime"
    export XDG_RUNTIME_DIR="$TEST_DIR/runtime"
}

find_window() {
    timeout 20 xdotool search --sync --name "$1" | head -n 1
}

start_tempix() {
    local program=$1
    shift
    env "$@" "$program" 2>"$TEST_DIR/stderr" &
    app=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $app"
    wid=$(find_window ' BPM - Tempix 0\.99p$')
    [ -n "$wid" ] || fail "no Tempix window"
}

wait_title() {
    for _ in $(seq 50); do
        [ "$(xdotool getwindowname "$1")" = "$2" ] && return 0
        sleep 0.1
    done
    fail "title is '$(xdotool getwindowname "$1")', expected '$2'"
}

wait_exit() {
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && fail "process $1 still running"
    wait "$1"
}
