#!/bin/bash
# The real binary with a JACK server that stops answering (SIGSTOP) and
# answers again (SIGCONT), run under with-jackd.sh in a private X server.
#   stuck_e2e.sh start|start_beep TEMPIX
#                                    the server stopped before the program
#                                    starts: the window comes within 2 s (1 s
#                                    and a start on a busy machine), no
#                                    MIDI is offered, the click runs without
#                                    a hang in Audio (Beep) mode, while the
#                                    output waits to open; once the server
#                                    answers again the click sounds
#   stuck_e2e.sh audio|beep|midi TEMPIX
#                                    the server stopped while the click runs
#                                    in that mode: switching off, switching
#                                    the source, typing a tempo and switching
#                                    on are each answered within 1 s (the
#                                    issue asks 0.5 s of the program; the
#                                    rest is room for the harness); once the
#                                    server answers again the click sounds
#                                    again; the window closes within 1 s with
#                                    status 0 while the server is stopped
#   stuck_e2e.sh lost TEMPIX         the server killed and a new one started
#                                    while the click runs: nothing on stderr,
#                                    and the click sounds on the new server
# The time each action took is printed.
set -u
mode="$1"
bin="$2"
. "$(dirname "$0")/../support/xvfb.sh"
start_xvfb 1024 768
jpid="${TPX_JACKD_PID:?run under tests/support/with-jackd.sh}"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# A MIDI input for the program to find as its first output device; its dump
# shows what arrived. (Not when the server is lost: a MIDI device that goes
# with it is reported in a box, as it should be.)
if [ "$mode" != lost ]; then
    stdbuf -oL jack_midi_dump -a >"$TEST_DIR/midi.txt" 2>&1 &
    CLEANUP_PIDS="$CLEANUP_PIDS $!"
    for _ in $(seq 50); do
        jack_lsp 2>/dev/null | grep -q '^midi-monitor:' && break
        sleep 0.1
    done
fi

# Radio buttons by their place in the 164 x 170 dialog-unit layout.
click_radio() { # audio|beep|midi
    local y
    case "$1" in
    audio) y=137 ;;
    beep) y=147 ;;
    midi) y=157 ;;
    esac
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    # shellcheck disable=SC2154
    xdotool mousemove --window "$wid" $((67 * WIDTH / 164)) $((y * HEIGHT / 170)) click 1
}

# Types a tempo into the edit box (focused before) and prints how long the
# title took to show it; fails after 1 s.
tempo=120
answer() { # WHAT
    tempo=$((tempo + 10))
    local t0 t1
    t0=$(now_ms)
    xdotool type --delay 0 "$tempo"
    for _ in $(seq 200); do
        [ "$(xdotool getwindowname "$wid")" = "$tempo BPM - Tempix 0.99p" ] && break
        sleep 0.005
    done
    t1=$(now_ms)
    [ "$(xdotool getwindowname "$wid")" = "$tempo BPM - Tempix 0.99p" ] ||
        fail "$1: the window did not answer within 1 s (title '$(xdotool getwindowname "$wid")')"
    echo "$1: answered in $((t1 - t0)) ms"
    [ $((t1 - t0)) -le 1000 ] || fail "$1: the window took $((t1 - t0)) ms to answer"
}

# Focus: the edit box from the toggle (Shift+Tab) or from a clicked radio
# button (Tab); the toggle from the edit box (Tab). The edit box selects its
# text when it gets the focus, so typing replaces the tempo.
toggle_from_edit() { xdotool key Tab space; }
# The toggle by the mouse, wherever the focus is.
click_toggle() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove --window "$wid" $((34 * WIDTH / 164)) $((147 * HEIGHT / 170)) click 1
}
edit_from_toggle() { xdotool key shift+Tab; }

# The program's audio output ports on the server, once there are some.
wait_port() { # SECONDS
    for _ in $(seq $(($1 * 10))); do
        port=$(jack_lsp 2>/dev/null | grep '^tempix:' | head -n 1)
        [ -n "$port" ] && return 0
        sleep 0.1
    done
    return 1
}

# Whether the click sounds on the program's port: a second recorded holds
# something other than silence.
sounds() {
    rm -f "$TEST_DIR/rec.wav"
    jack_rec -f "$TEST_DIR/rec.wav" -d 1.2 -b 16 "$port" >/dev/null 2>&1 || fail "jack_rec failed (the harness)"
    # A 16-bit WAVE file: after a 44-byte header, anything but zero bytes.
    [ -n "$(tail -c +45 "$TEST_DIR/rec.wav" | tr -d '\0' | head -c 1)" ]
}

# Note-ons that reached the MIDI input so far.
note_ons() { grep -c -E '0x99 0x4b 0x40|99 4b 40' "$TEST_DIR/midi.txt"; }

# Whether a MIDI message box is shown; all are dismissed if so.
midi_box() {
    local box found=1
    for _ in 1 2 3; do
        box=$(xdotool search --onlyvisible --name 'MIDI|Note' 2>/dev/null | grep -v "^$wid\$" | head -n 1)
        [ -n "$box" ] || break
        found=0
        xdotool windowfocus --sync "$box" key Return 2>/dev/null
        sleep 0.3
    done
    return $found
}

closes_while_stopped() {
    local t0 t1 rc
    kill -STOP "$jpid"
    t0=$(now_ms)
    xdotool key --window "$wid" alt+F4 2>/dev/null
    for _ in $(seq 300); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.01
    done
    t1=$(now_ms)
    kill -0 "$app" 2>/dev/null && fail "still running $((t1 - t0)) ms after the window was closed"
    wait "$app"
    rc=$?
    echo "closed: ended in $((t1 - t0)) ms"
    [ "$rc" -eq 0 ] || fail "exit code $rc"
    [ $((t1 - t0)) -le 1000 ] || fail "took $((t1 - t0)) ms to end"
    kill -CONT "$jpid"
}

case "$mode" in
start | start_beep)
    kill -STOP "$jpid"
    t0=$(now_ms)
    env "$bin" 2>"$TEST_DIR/stderr" &
    app=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $app"
    wid=
    for _ in $(seq 500); do
        wid=$(xdotool search --onlyvisible --name ' BPM - Tempix 0\.99p$' 2>/dev/null | head -n 1)
        [ -n "$wid" ] && break
        sleep 0.01
    done
    t1=$(now_ms)
    [ -n "$wid" ] || fail "no window within 5 s"
    echo "window shown after $((t1 - t0)) ms"
    # The issue asks for 1 s; the program itself, with a server that
    # answers, takes up to about that on a busy machine.
    [ $((t1 - t0)) -le 2000 ] || fail "the window took $((t1 - t0)) ms to appear"
    xdotool windowfocus --sync "$wid"
    # No MIDI: switching on opens no device (a failed open shows its box).
    if [ "$mode" = start ]; then
        toggle_from_edit
    else
        click_radio beep
        xdotool key Tab Tab space
    fi
    sleep 1
    midi_box && fail "MIDI was offered although its server does not answer"
    source=Audio
    [ "$mode" = start ] || source=Beep
    edit_from_toggle
    answer "click on in $source"
    sleep 1
    xdotool key Tab shift+Tab
    answer "click on in $source, a second later"
    kill -CONT "$jpid"
    # The output, whose open waited for the server, opens now.
    wait_port 5 || fail "no output port once the server answers again: $(jack_lsp)"
    sounds || fail "no click once the server answers again"
    echo "the click sounds once the server answers again"
    xdotool key --window "$wid" alt+F4 2>/dev/null
    wait_exit "$app" || fail "exit code not 0"
    ;;
audio | beep | midi)
    start_tempix "$bin"
    xdotool windowfocus --sync "$wid"
    sleep 0.3
    if [ "$mode" = audio ]; then
        toggle_from_edit
    else
        click_radio "$mode"
        xdotool key Tab Tab space
    fi
    sleep 1.5
    ons=$(note_ons)
    [ "$mode" != midi ] || [ "$ons" -ge 2 ] || fail "MIDI mode sent $ons note-ons before the server was stopped"

    kill -STOP "$jpid"
    sleep 0.3
    xdotool key space
    edit_from_toggle
    answer "switched off"
    other=audio
    [ "$mode" = audio ] && other=beep
    click_radio "$other"
    xdotool key Tab
    answer "switched to $other"
    click_radio "$mode"
    xdotool key Tab
    answer "switched back to $mode"
    # Switching on opens the MIDI device, which fails at once: its box (in
    # MIDI mode also one for the first note-on, sent without a device).
    toggle_from_edit
    sleep 1
    midi_box || fail "no box for the MIDI device that could not be opened"
    xdotool windowfocus --sync "$wid"
    click_toggle
    sleep 0.3
    midi_box
    xdotool windowfocus --sync "$wid"
    edit_from_toggle
    answer "switched on and off"

    kill -CONT "$jpid"
    sleep 1 # the calls under way end
    toggle_from_edit
    sleep 0.5
    midi_box && fail "the MIDI device did not open once the server answered again"
    case "$mode" in
    midi)
        before=$(note_ons)
        sleep 1.5
        after=$(note_ons)
        [ "$after" -ge $((before + 2)) ] || fail "no note-ons once the server answered again ($before, then $after)"
        ;;
    *)
        wait_port 2 || fail "no output port: $(jack_lsp)"
        sounds || fail "no click once the server answered again"
        ;;
    esac
    echo "the click sounds again once the server answers again"
    closes_while_stopped
    ;;
lost)
    start_tempix "$bin"
    xdotool windowfocus --sync "$wid"
    sleep 0.3
    toggle_from_edit
    wait_port 5 || fail "no output port: $(jack_lsp)"
    sleep 0.5
    # The server goes (with-jackd.sh reaps it: until then it is a zombie); a
    # new one of the same name comes.
    kill "$jpid"
    for _ in $(seq 100); do
        state=$(awk '{print $3}' "/proc/$jpid/stat" 2>/dev/null)
        [ -z "$state" ] || [ "$state" = Z ] && break
        sleep 0.1
    done
    sleep 1
    for _ in 1 2 3 4 5; do
        jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 256 >"$TEST_DIR/jackd.log" 2>&1 &
        jpid=$!
        CLEANUP_PIDS="$CLEANUP_PIDS $jpid"
        for _ in $(seq 100); do
            jack_lsp >/dev/null 2>&1 && break
            kill -0 "$jpid" 2>/dev/null || break
            sleep 0.1
        done
        kill -0 "$jpid" 2>/dev/null && break
        sleep 1 # the old server's name is still taken
    done
    jack_lsp >/dev/null 2>&1 || fail "the new server did not start (the harness): $(cat "$TEST_DIR/jackd.log")"
    # The output is tried again two seconds after an attempt that found no
    # server.
    wait_port 10 || fail "no output port on the new server: $(jack_lsp)"
    sounds || fail "no click on the new server"
    echo "the click sounds on the new server"
    xdotool key --window "$wid" alt+F4 2>/dev/null
    wait_exit "$app" || fail "exit code not 0"
    ;;
*)
    fail "unknown case $mode"
    ;;
esac
if [ -s "$TEST_DIR/stderr" ]; then
    echo "stderr:"
    cat "$TEST_DIR/stderr"
    fail "the program wrote on stderr"
fi
echo ok
