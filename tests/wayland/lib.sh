# Sourced by the Wayland tests after tests/support/xvfb.sh (for TEST_DIR,
# CLEANUP_PIDS, fail and wait_exit): a private headless weston and the
# commands of its test module (weston_driver.c), with $module its path.
#   start_weston NAME       starts weston without XWayland on the socket NAME
#                           in a runtime directory of the test's own; sets
#                           $socket, $weston_pid and XDG_RUNTIME_DIR
#   drive COMMAND...        runs a command of the module, prints its answer
#   wait_window TITLE_RE    prints the module's line of the first mapped window
#                           whose title matches (waits up to 20 s)
#   field NAME LINE         one field of such a line (title: the rest of it)
#   wait_wl_title PID TITLE waits up to 5 s for the window of process PID to
#                           have exactly that title
#   check_native PID        the process PID runs on Qt's Wayland plugin and
#                           has not loaded the X one

start_weston() {
    # An umlaut in the path, as in a user's home; short enough for a socket.
    export XDG_RUNTIME_DIR="$TEST_DIR/Lauf-Ä"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
    export TPX_WESTON_DRIVER="$TEST_DIR/driver"
    mkdir -p "$TPX_WESTON_DRIVER"
    socket=$1
    # No idle lock: on a busy machine a locked screen would take the
    # keyboard.
    weston --backend=headless-backend.so --socket="$socket" --no-config --shell=desktop-shell.so \
        --idle-time=0 --modules="$module" >"$TEST_DIR/weston.log" 2>&1 &
    weston_pid=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $weston_pid"
    for _ in $(seq 200); do
        [ -S "$XDG_RUNTIME_DIR/$socket" ] && [ -f "$TPX_WESTON_DRIVER/out" ] && return 0
        kill -0 "$weston_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "harness: weston did not start: $(tail -n 20 "$TEST_DIR/weston.log")"
}

drive() {
    # An id of its own for each command, also from a subshell.
    local driven out=$TPX_WESTON_DRIVER/out before
    driven=$(date +%s%N)
    before=$(wc -l <"$out")
    echo "$driven $*" >"$TPX_WESTON_DRIVER/in"
    for _ in $(seq 100); do
        if tail -n +"$((before + 1))" "$out" | grep -qx "done $driven"; then
            tail -n +"$((before + 1))" "$out" | grep -vx "done $driven"
            return 0
        fi
        kill -0 "$weston_pid" 2>/dev/null || break
        sleep 0.1
    done
    fail "harness: weston's test module did not answer '$*': $(tail -n 20 "$TEST_DIR/weston.log")"
}

wait_window() {
    local line
    for _ in $(seq 200); do
        while read -r line; do
            if [[ "$line" == *" mapped=1 "* && "$(field title "$line")" =~ $1 ]]; then
                echo "$line"
                return 0
            fi
        done < <(drive list)
        sleep 0.1
    done
    return 1
}

field() {
    if [ "$1" = title ]; then
        echo "${2#* title=}"
    else
        echo "$2" | tr ' ' '\n' | sed -n "s/^$1=//p" | head -n 1
    fi
}

wait_wl_title() {
    local line
    for _ in $(seq 50); do
        line=$(drive list | grep "^window pid=$1 ")
        [ "$(field title "$line")" = "$2" ] && return 0
        sleep 0.1
    done
    fail "title is '$(field title "$line")', expected '$2'"
}

check_native() {
    [ -n "$1" ] && [ "$1" != 0 ] || fail "harness: the compositor does not know the window's process"
    [ "$(readlink -f "/proc/$1/exe")" = "$bin" ] || fail "the window belongs to $(readlink -f "/proc/$1/exe"), not $bin"
    grep -q 'platforms/libqwayland-[a-z]*\.so' "/proc/$1/maps" ||
        fail "the program has no Wayland plugin loaded: $(grep -o 'platforms/[^ ]*' "/proc/$1/maps" | sort -u)"
    grep -q 'platforms/libqxcb\.so' "/proc/$1/maps" && fail "the program has the X plugin loaded"
    return 0
}
