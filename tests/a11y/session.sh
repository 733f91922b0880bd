#!/bin/sh
# Runs a command as a program runs on a desktop with a screen reader: in a
# private X server and a private session bus, with the accessibility bus and
# its registry on it, and with Qt's accessibility switched on.
#   session.sh COMMAND [ARG...]
# The command finds the test's folder in TEST_DIR, and the process id of the
# accessibility bus's launcher in TPX_A11Y_LAUNCHER_PID (the bus and the
# registry are its children and grandchildren).
set -u
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../support/xvfb.sh"
start_xvfb 1024 768
export TEST_DIR QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || fail "harness: no $launcher (at-spi2-core)"
command -v dbus-run-session >/dev/null || fail "harness: no dbus-run-session (dbus)"

# Inside the session bus the accessibility bus comes up at once; the registry
# starts on it when the first client asks for it.
cat >"$TEST_DIR/session.sh" <<INNER
#!/bin/sh
"$launcher" --launch-immediately >"$TEST_DIR/launcher.log" 2>&1 &
launcher_pid=\$!
export TPX_A11Y_LAUNCHER_PID=\$launcher_pid
"\$@"
rc=\$?
kill \$launcher_pid 2>/dev/null
exit \$rc
INNER
chmod +x "$TEST_DIR/session.sh"
dbus-run-session -- "$TEST_DIR/session.sh" "$@" 2>"$TEST_DIR/session.log"
rc=$?
if [ $rc -ne 0 ]; then
    echo "--- session bus, accessibility bus and registry:"
    grep -hv "fd limit" "$TEST_DIR/session.log" "$TEST_DIR/launcher.log" | tail -20
fi
exit $rc
