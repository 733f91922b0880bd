#!/bin/bash
# The real binary on a headless Wayland compositor (weston, no XWayland), in
# a runtime directory whose path has an umlaut:
#   - with WAYLAND_DISPLAY alone, in a German locale, the window appears as a
#     native Wayland client (the window the compositor knows belongs to the
#     program's process, which has Qt's Wayland plugin loaded and not the X
#     one), with the tempo title, the desktop entry's name as application
#     id, and the keyboard; typed digits and the Up key change the tempo; F1
#     opens the help window; the compositor's close ends it with status 0
#     and nothing on stderr;
#   - with an X server beside it (WAYLAND_DISPLAY and DISPLAY, as in a
#     Wayland session with XWayland), it still goes to the compositor;
#   - with a WAYLAND_DISPLAY where no compositor answers, it falls back to
#     the X server;
#   - when the compositor goes away under it, the click switched on, it
#     closes and ends with status 1 and one line on stderr.
# The keyboard and the list of windows come from weston_driver.so, a test
# module loaded into weston.
# Usage: e2e_weston.sh TEMPIX_BINARY WESTON_DRIVER_MODULE
set -u
bin=$(readlink -f "$1")
module=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb.sh"
. "$here/lib.sh"

command -v weston >/dev/null || fail "harness: weston is missing (tools/deps/test.txt)"

# The X server first: start_xvfb sets a runtime directory of its own.
start_xvfb 800 600
start_weston w1
# The program alone, in a German locale.
(
    exec env -u DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE WAYLAND_DISPLAY="$socket" \
        "$here/../ui/with-locale.sh" de_DE.UTF-8 "$bin" 2>"$TEST_DIR/stderr"
) &
app=$!
CLEANUP_PIDS="$CLEANUP_PIDS $app"

win=$(wait_window ' BPM - Tempix 0\.99p$') || fail "no Tempix window in the compositor after 20 s; it knows: $(drive list)"
pid=$(field pid "$win")
check_native "$pid"
[ "$(field title "$win")" = "120 BPM - Tempix 0.99p" ] || fail "title '$(field title "$win")'"
[ "$(field focus "$win")" = 1 ] || fail "the window has not got the keyboard: $win"
# The compositor finds the desktop entry, and with it the icon, by this id.
[ "$(field app "$win").desktop" = "$(basename "$here/../../packaging/tempix.desktop")" ] ||
    fail "application id '$(field app "$win")', not the desktop entry's name"

drive keys 9 0 >/dev/null
wait_wl_title "$pid" "90 BPM - Tempix 0.99p"
drive keys Up >/dev/null
wait_wl_title "$pid" "91 BPM - Tempix 0.99p"

# F1 opens the help beside the program in a window of its own, which takes
# the keyboard.
drive keys F1 >/dev/null
help=$(wait_window '^Tempix-Hilfe$') || fail "F1 opened no help window; the compositor knows: $(drive list)"
[ "$(field focus "$help")" = 1 ] || fail "the help window has not got the keyboard: $help"
drive close Tempix-Hilfe >/dev/null

drive close "91 BPM - Tempix 0.99p" >/dev/null
wait_exit "$app"
rc=$?
[ "$rc" -eq 0 ] || fail "exit code $rc after the compositor's close; stderr: $(head -c 3000 "$TEST_DIR/stderr")"
[ -s "$TEST_DIR/stderr" ] && fail "printed on stderr: $(cat "$TEST_DIR/stderr")"

# With an X server there too, the Wayland session's compositor gets the
# window, and the X server none.
env -u QT_QPA_PLATFORM WAYLAND_DISPLAY="$socket" XDG_SESSION_TYPE=wayland "$bin" 2>"$TEST_DIR/stderr" &
app=$!
CLEANUP_PIDS="$CLEANUP_PIDS $app"
win=$(wait_window ' BPM - Tempix 0\.99p$') || fail "with DISPLAY set too, no window in the compositor; it knows: $(drive list)"
check_native "$(field pid "$win")"
[ -z "$(xdotool search --name 'Tempix' 2>/dev/null)" ] || fail "with DISPLAY set too, a window on the X server"

# A compositor that does not answer: the window goes to the X server.
env -u QT_QPA_PLATFORM WAYLAND_DISPLAY=gone "$bin" 2>"$TEST_DIR/stderr-x" &
fallback=$!
CLEANUP_PIDS="$CLEANUP_PIDS $fallback"
[ -n "$(find_window ' BPM - Tempix 0\.99p$')" ] || fail "WAYLAND_DISPLAY without a compositor: no window on the X server"
kill "$fallback"
wait "$fallback"
[ -s "$TEST_DIR/stderr-x" ] && fail "WAYLAND_DISPLAY without a compositor: printed on stderr: $(cat "$TEST_DIR/stderr-x")"

# The compositor goes away after Tab and Space have switched the click on
# (Audio, silent here; nothing here hears it): the program closes as when
# its display goes.
drive keys Tab space >/dev/null
sleep 0.5
kill "$weston_pid"
wait "$weston_pid" 2>/dev/null
wait_exit "$app"
rc=$?
[ "$rc" -eq 1 ] || fail "exit code $rc after the compositor went away (expected 1)"
if [ "$(wc -l <"$TEST_DIR/stderr")" -ne 1 ] || ! grep -q 'connection to the display broke' "$TEST_DIR/stderr"; then
    fail "after the compositor went away, stderr: $(cat "$TEST_DIR/stderr")"
fi
echo "ok"
