#!/bin/bash
# The program takes no arguments and ignores every one, the toolkit's own
# options too: with each command line below the real binary shows the same
# window at the same place as without arguments, looking the same pixel for
# pixel (the layout not mirrored), prints nothing and ends with 0 on close.
set -u
bin="$1"
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/same_window.sh"
start_xvfb 1024 768

run plain "$bin"

i=0
while IFS= read -r line; do
    i=$((i + 1))
    eval "set -- $line"
    run "args$i" "$bin" "$@"
    cmp -s "$TEST_DIR/plain.geo" "$TEST_DIR/args$i.geo" ||
        fail "arguments '$line': window at $(tr '\n' ' ' <"$TEST_DIR/args$i.geo"), without arguments at $(tr '\n' ' ' <"$TEST_DIR/plain.geo")"
    box=$(same_as_plain "args$i") ||
        fail "arguments '$line': the window differs from the one without arguments in $box (width x height + x + y)"
done <<'LINES'
-reverse
-platform offscreen
-display :99
-style fusion
-qwindowgeometry 200x100+0+0
-qwindowtitle Fremd -reverse
--help
-- "Ärger & Söhne" %s%n%x '*' -
LINES
echo "ok"
