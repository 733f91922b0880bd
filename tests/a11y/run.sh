#!/bin/sh
# The accessibility tree of the real program, read as a screen reader reads
# it: run.sh TEMPIX MIDI [FOLDER]. MIDI is "on" (a MIDI output exists: run
# under with-jackd.sh) or "off" (none: no JACK server is reachable, and the
# ALSA sequencer decides where it exists). With FOLDER the program runs from a
# copy in a folder of that name.
set -u
bin="$1"
midi="$2"
folder="${3:-}"
here="$(cd "$(dirname "$0")" && pwd)"
work=$(mktemp -d)
helper=""
trap 'kill $helper 2>/dev/null; rm -rf "$work"' EXIT INT TERM
fail() {
    echo "FAIL: $*"
    exit 1
}

if [ -n "$folder" ]; then
    mkdir -p "$work/$folder"
    cp "$bin" "$work/$folder/tempix"
    bin="$work/$folder/tempix"
fi
if [ "$midi" = on ]; then
    # A MIDI input on the test's JACK server: the program finds an output.
    jack_midi_dump >/dev/null 2>"$work/midi_dump.log" &
    helper=$!
    for _ in $(seq 100); do
        jack_lsp 2>/dev/null | grep -q '^midi-monitor:input$' && break
        sleep 0.1
    done
    jack_lsp 2>/dev/null | grep -q '^midi-monitor:input$' ||
        fail "harness: no MIDI input on the JACK server: $(cat "$work/midi_dump.log")"
elif [ "$midi" = off ]; then
    # No JACK server of the user's or of another test.
    export JACK_DEFAULT_SERVER="tpx-a11y-none-$$" JACK_NO_START_SERVER=1
    [ -e /dev/snd/seq ] && midi=any
fi

# Debian's Python, which the python3-pyatspi package serves, whatever else
# comes first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" -c "import pyatspi" 2>"$work/pyatspi.log" ||
    fail "harness: no pyatspi for $python: $(cat "$work/pyatspi.log")"

"$here/session.sh" "$python" "$here/tree.py" "$bin" "$midi"
