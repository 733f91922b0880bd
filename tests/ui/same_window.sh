# Sourced after tests/support/xvfb.sh by the end-to-end tests that compare
# the real binary's window with the one of a plain start:
#   run NAME COMMAND...    starts COMMAND (the program, or a wrapper that
#                          runs it), records where its window is and what it
#                          shows in $TEST_DIR/NAME.{geo,png}, closes it with
#                          Alt+F4: it must end with 0 and print nothing
#   same_as_plain NAME     NAME.png shows what plain.png shows, but for the
#                          text caret; else prints where they differ

run() {
    local name=$1
    shift
    "$@" >"$TEST_DIR/$name.out" 2>"$TEST_DIR/$name.err" &
    local pid=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $pid"
    local w
    w=$(timeout 15 xdotool search --sync --name ' BPM - Tempix 0\.99p$' | head -n 1)
    if [ -z "$w" ]; then
        kill "$pid" 2>/dev/null
        fail "$name ($*): no window (stdout: $(cat "$TEST_DIR/$name.out") stderr: $(cat "$TEST_DIR/$name.err"))"
    fi
    # After the first paint.
    sleep 0.6
    xdotool getwindowgeometry --shell "$w" | grep -E '^(X|Y|WIDTH|HEIGHT)=' >"$TEST_DIR/$name.geo"
    import -window "$w" "$TEST_DIR/$name.png" 2>/dev/null || fail "harness: no screenshot of the window"
    # Keys through the server's keyboard: the first key also makes the
    # toolkit load the compose table of the locale.
    xdotool windowfocus --sync "$w" key alt+F4
    wait_exit "$pid"
    local rc=$?
    [ "$rc" -eq 0 ] || fail "$name ($*): exit code $rc; $(cat "$TEST_DIR/$name.out")"
    [ -s "$TEST_DIR/$name.err" ] && fail "$name ($*): printed on stderr: $(cat "$TEST_DIR/$name.err")"
    return 0
}

same_as_plain() {
    # The box around every pixel that differs; "0x0..." for none.
    local box
    box=$(convert "$TEST_DIR/plain.png" "$TEST_DIR/$1.png" -compose difference -composite -threshold 0 \
        -format '%@' info: 2>/dev/null)
    [ -n "$box" ] || fail "harness: cannot compare the screenshots of $1"
    local w=${box%%x*} rest=${box#*x}
    local h=${rest%%[+-]*}
    # The caret of the edit box blinks: a line at most 3 pixels wide and as
    # high as a line of text, on in one screenshot and off in another.
    [ "$w" -eq 0 ] || { [ "$w" -le 3 ] && [ "$h" -le 24 ]; } && return 0
    echo "$box"
    return 1
}
