#!/bin/bash
# The user's environment changes neither the window nor stderr: in a German
# locale and in one whose decimal point is a multibyte character the table
# shows the same digits with a point as in the C locale (the same pixels);
# an unknown locale (no compose table for it) and a runtime directory that
# is read-only or open to others print nothing.
set -u
bin="$1"
here=$(dirname "$0")
. "$here/../support/xvfb.sh"
. "$here/same_window.sh"
start_xvfb 1024 768

run plain env LANG=C LC_ALL=C "$bin"

for loc in de_DE.UTF-8 ps_AF.UTF-8; do
    run "$loc" "$here/with-locale.sh" "$loc" "$bin"
    box=$(same_as_plain "$loc") ||
        fail "$loc: the window differs from the one in the C locale in $box (width x height + x + y): the table's decimal point?"
done

run unknown env LANG=xx_YY.UTF-8 LC_ALL=xx_YY.UTF-8 "$bin"

mkdir -m 500 "$TEST_DIR/readonly" "$TEST_DIR/open"
chmod 755 "$TEST_DIR/open"
run readonly env XDG_RUNTIME_DIR="$TEST_DIR/readonly" "$bin"
run open env XDG_RUNTIME_DIR="$TEST_DIR/open" "$bin"
# Qt then makes its own under the temporary folder: the test's.
run none env -u XDG_RUNTIME_DIR TMPDIR="$TEST_DIR" "$bin"
echo "ok"
