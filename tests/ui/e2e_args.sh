#!/bin/bash
# The program takes no arguments and ignores every one, the toolkit's own
# options too: with each command line below the real binary shows the same
# window at the same place as without arguments, looking the same pixel for
# pixel (the layout not mirrored), prints nothing and ends with 0 on close.
set -u
bin="$1"
. "$(dirname "$0")/../support/xvfb.sh"

# The harness polls the server between starts: -noreset keeps the server
# from resetting when the program ends.
Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$TEST_DIR/display" 2>"$TEST_DIR/xvfb.log" &
CLEANUP_PIDS="$CLEANUP_PIDS $!"
for _ in $(seq 100); do
    [ -s "$TEST_DIR/display" ] && break
    sleep 0.1
done
[ -s "$TEST_DIR/display" ] || fail "harness: Xvfb did not start: $(cat "$TEST_DIR/xvfb.log")"
export DISPLAY=":$(cat "$TEST_DIR/display")"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -m 700 "$TEST_DIR/runtime"
export XDG_RUNTIME_DIR="$TEST_DIR/runtime"

# run NAME ARG...: starts the program with these arguments, records where
# its window is and what it shows in $TEST_DIR/NAME.{geo,png}, closes it.
run() {
    local name=$1
    shift
    "$bin" "$@" 2>"$TEST_DIR/$name.err" &
    local pid=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $pid"
    local w
    w=$(timeout 15 xdotool search --sync --name ' BPM - Tempix 0\.99p$' | head -n 1)
    if [ -z "$w" ]; then
        kill "$pid" 2>/dev/null
        fail "arguments '$*': no window (stderr: $(cat "$TEST_DIR/$name.err"))"
    fi
    # The first paint done, and the same moment of the caret's blink in
    # every run is not to be had: the caret is masked below.
    sleep 0.6
    xdotool getwindowgeometry --shell "$w" | grep -E '^(X|Y|WIDTH|HEIGHT)=' >"$TEST_DIR/$name.geo"
    import -window "$w" "$TEST_DIR/$name.png" 2>/dev/null || fail "harness: no screenshot of the window"
    xdotool windowfocus --sync "$w" key alt+F4
    wait_exit "$pid"
    local rc=$?
    [ "$rc" -eq 0 ] || fail "arguments '$*': exit code $rc"
    [ -s "$TEST_DIR/$name.err" ] && fail "arguments '$*': printed on stderr: $(cat "$TEST_DIR/$name.err")"
    return 0
}

# Pixels that differ from the run without arguments, beyond the caret: the
# text caret of the edit box, a line a few pixels wide, is on in one
# screenshot and off in another.
differing() {
    compare -metric AE "$TEST_DIR/plain.png" "$TEST_DIR/$1.png" null: 2>&1 | sed 's/ .*//'
}

run plain
run plain2
allowed=$(($(differing plain2) + 40))

i=0
while IFS= read -r line; do
    i=$((i + 1))
    eval "set -- $line"
    run "args$i" "$@"
    cmp -s "$TEST_DIR/plain.geo" "$TEST_DIR/args$i.geo" ||
        fail "arguments '$line': window at $(tr '\n' ' ' <"$TEST_DIR/args$i.geo"), without arguments at $(tr '\n' ' ' <"$TEST_DIR/plain.geo")"
    d=$(differing "args$i")
    [ "$d" -le "$allowed" ] 2>/dev/null ||
        fail "arguments '$line': $d pixels differ from the window without arguments (at most $allowed allowed)"
done <<'EOF'
-reverse
-platform offscreen
-display :99
-style fusion
-qwindowgeometry 200x100+0+0
-qwindowtitle Fremd -reverse
--help
-- "Ärger & Söhne" %s%n%x '*' -
EOF
echo "ok"
