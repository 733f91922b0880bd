#!/bin/sh
# The accessibility tree of the real program, read as a screen reader reads
# it: run.sh TEMPIX MIDI [FOLDER]. MIDI is "on" (a MIDI output exists: run
# under with-jackd.sh) or "off" (none: no JACK server is reachable, and the
# ALSA sequencer decides where it exists). With FOLDER the
# program runs from a copy in a folder of that name.
# A private X server, a private session bus, and on it the accessibility bus
# with the AT-SPI registry, all of this test's own.
set -u
bin="$1"
midi="$2"
folder="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/../support/xvfb.sh"
start_xvfb 1024 768
export TEST_DIR

if [ -n "$folder" ]; then
    mkdir -p "$TEST_DIR/$folder"
    cp "$bin" "$TEST_DIR/$folder/tempix"
    bin="$TEST_DIR/$folder/tempix"
fi
if [ "$midi" = on ]; then
    # A MIDI input on the test's JACK server: the program finds an output.
    jack_midi_dump >/dev/null 2>"$TEST_DIR/midi_dump.log" &
    CLEANUP_PIDS="$CLEANUP_PIDS $!"
    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -q '^midi-monitor:input$' && break
        sleep 0.1
    done
    jack_lsp 2>/dev/null | grep -q '^midi-monitor:input$' ||
        fail "harness: no MIDI input on the JACK server: $(cat "$TEST_DIR/midi_dump.log")"
elif [ "$midi" = off ]; then
    # No JACK server of the user's or of another test.
    export JACK_DEFAULT_SERVER="tpx-a11y-none-$$" JACK_NO_START_SERVER=1
    [ -e /dev/snd/seq ] && midi=any
fi

# Debian's Python, which the python3-pyatspi package serves, whatever else
# comes first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -c "import pyatspi" 2>"$TEST_DIR/pyatspi.log" ||
    fail "harness: no pyatspi for $python: $(cat "$TEST_DIR/pyatspi.log")"
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || fail "harness: no $launcher (at-spi2-core)"

# Inside the private session bus: the accessibility bus comes up at once, and
# the registry starts on it when the first client asks for it.
cat >"$TEST_DIR/session.sh" <<INNER
#!/bin/sh
"$launcher" --launch-immediately >"$TEST_DIR/launcher.log" 2>&1 &
launcher_pid=\$!
"$python" "$here/tree.py" "$bin" "$midi"
rc=\$?
kill \$launcher_pid 2>/dev/null
exit \$rc
INNER
chmod +x "$TEST_DIR/session.sh"
dbus-run-session -- "$TEST_DIR/session.sh" 2>"$TEST_DIR/session.log"
rc=$?
if [ $rc -ne 0 ]; then
    echo "--- session bus, accessibility bus and registry:"
    grep -hv "fd limit" "$TEST_DIR/session.log" "$TEST_DIR/launcher.log" | tail -20
fi
exit $rc
