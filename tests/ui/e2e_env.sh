#!/bin/bash
# The user's environment changes neither the window nor stderr: in a German
# locale and in one whose decimal point is a multibyte character the table
# shows the same digits with a point as in the C locale (the same pixels);
# an unknown locale (no compose table for it) and a runtime directory that
# is read-only or open to others print nothing; nor does text of a script
# the fonts cannot shape (Syriac), pasted into the tempo box.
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
# With an unsuitable one, or none, Qt makes its own under the temporary
# folder (runtime-USER): the test's.
run readonly env XDG_RUNTIME_DIR="$TEST_DIR/readonly" TMPDIR="$TEST_DIR" "$bin"
run open env XDG_RUNTIME_DIR="$TEST_DIR/open" TMPDIR="$TEST_DIR" "$bin"
run none env -u XDG_RUNTIME_DIR TMPDIR="$TEST_DIR" "$bin"

# The pasted text goes into the box whole (ES_NUMBER refuses typed
# characters only), so the toolkit shapes it with every font it has.
start_tempix "$bin" LANG=C.UTF-8 LC_ALL=C.UTF-8
printf '\334\220\334\222\334\223' >"$TEST_DIR/syriac" # U+0710 U+0712 U+0713
xclip -quiet -selection clipboard -i "$TEST_DIR/syriac" 2>/dev/null &
CLEANUP_PIDS="$CLEANUP_PIDS $!"
clip=""
for _ in $(seq 50); do
    clip=$(xclip -o -selection clipboard 2>/dev/null) && [ -n "$clip" ] && break
    sleep 0.1
done
[ "$clip" = "$(cat "$TEST_DIR/syriac")" ] || fail "harness: xclip holds no Syriac text on the clipboard"
xdotool windowfocus --sync "$wid" key ctrl+a key ctrl+v
# The box shows the pasted text once the toolkit has shaped it.
for _ in $(seq 50); do
    [ "$(xdotool getwindowname "$wid")" = "12 BPM - Tempix 0.99p" ] && break
    sleep 0.1
done
sleep 0.5
xdotool windowfocus --sync "$wid" key alt+F4
wait_exit "$app" || fail "Syriac paste: exit code $?"
[ -s "$TEST_DIR/stderr" ] && fail "Syriac paste: printed on stderr: $(head -c 2000 "$TEST_DIR/stderr")"
echo "ok"
