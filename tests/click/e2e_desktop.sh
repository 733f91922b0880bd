#!/bin/sh
# The real binary's click on a desktop's sound server, in a real X server,
# heard as a desktop recorder hears it: on PulseAudio or on PipeWire's
# pipewire-pulse (with-pulseaudio.sh, with-pipewire.sh) the null sink's
# monitor, each click timed by the sink's own frames; on PipeWire's JACK
# (with-pipewire.sh pw-jack) the null sink's monitor port, by the cycle
# times. In Audio or Beep mode at 296 BPM:
#   - every click on its grid, the first of the run included (verdict.awk:
#     each interval within 25 ms of the beat, the mean within 0.5 %); the
#     recording starts before the switch-on, so that the first click is in
#     it;
#   - the switch-off, aimed 5 ms after a click has been asked for (when it
#     is written into the server's buffer but not yet heard), silences it:
#     no click begins later than 20 ms after the program had the switch-off
#     on PulseAudio's servers, where what the server holds is withdrawn; on
#     JACK, where the cycle under way has been handed to the server, no
#     later than that cycle and the graph's own period after it (two
#     periods and 5 ms);
#   - on PipeWire, through PipeWire's own stream;
#   - nothing on stderr.
# A failure says whose miss it was: "program missed", or "harness missed"
# where the recorder lost part of the recording or the switch-off could not
# be timed.
# Usage: e2e_desktop.sh pulse|jack audio|beep TEMPIX ONSETS [AIM]
#   AIM: the switch-off, in ms after the 12th click was asked for (5; the
#   benchmark bench/click/offs.sh moves it across the output's delay)
set -u
# Numbers with a decimal point, for awk and sleep, in any locale the test is
# run in (the program keeps the rest of it).
unset LC_ALL
export LC_NUMERIC=C
# In the fresh /dev/shm a test gets, JACK's metadata store is not there
# yet, as on a machine where no JACK client has run since it started: the
# program's first two JACK clients (the sound's and the MIDI count's) make
# it, one after the other (two at once would hold one of them 3 s in libdb,
# and a click switched on meanwhile would wait for its output).
server="$1"
mode="$2"
bin="$3"
onsets="$4"
aim="${5:-5}"
. "$(dirname "$0")/lib.sh"

bpm=296
beat=202.703 # 60000 / 296
seconds=3.5
now() { "$onsets" now; }
# A place of the 164 x 170 dialog-unit layout, clicked.
press() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    # shellcheck disable=SC2154
    xdotool mousemove --window "$wid" $(($1 * WIDTH / 164)) $(($2 * HEIGHT / 170)) click 1
}

start_window "$bin"
if [ "$mode" = beep ]; then press 67 147; else press 67 137; fi
press 132 24 # the tempo box
xdotool key ctrl+a
xdotool type --delay 80 "$bpm"
wait_title "$wid" "$bpm BPM - Tempix 0.99p"

rec="$TEST_DIR/rec.txt"
if [ "$server" = pulse ]; then
    "$onsets" pulse "$seconds" 10 >"$rec" 2>"$rec.err" &
    recorder=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $recorder"
    for _ in $(seq 50); do
        grep -q '^recording$' "$rec.err" && break
        sleep 0.1
    done
    grep -q '^recording$' "$rec.err" || fail "harness missed: the recorder did not start: $(cat "$rec.err")"
else
    # The program's ports come only with its first sound: the recorder
    # records the null sink's monitor port, which PipeWire's JACK offers
    # from the start, where the program's ports are connected.
    "$onsets" audio ':monitor_FL$' "$seconds" >"$rec" 2>"$rec.err" &
    recorder=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $recorder"
    wait_port '^tpx-onsets:in' || fail "harness missed: the recorder did not start: $(cat "$rec.err")"
fi
# The button switches on its release: pressed before, released at the
# moment.
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --window "$wid" $((34 * WIDTH / 164)) $((147 * HEIGHT / 170)) mousedown 1
sleep 0.3
on=$(now)
xdotool mouseup 1
# Aimed: the beats lie on the switch-on's grid, and each click is asked for
# 100 ms after its beat; the switch-off comes 5 ms after that, 12 beats in.
off_at=$(awk -v on="$on" -v b="$beat" -v aim="$aim" 'BEGIN { printf "%.3f", on + 12 * b + 100 + aim }')
# sleep_until MS: until that moment of the monotonic clock.
sleep_until() {
    sleep "$(awk -v t="$1" -v n="$(now)" 'BEGIN { d = (t - n) / 1000; printf "%.3f", (d > 0 ? d : 0) }')"
}
# Off in the same way, then a tempo typed into the box: the program takes its input in
# order, so once the new tempo shows in the title, it has had the
# switch-off.
sleep_until "$(awk -v t="$off_at" 'BEGIN { print t - 200 }')"
eval "$(xdotool getwindowgeometry --shell "$wid")"
xdotool mousemove --window "$wid" $((34 * WIDTH / 164)) $((147 * HEIGHT / 170)) mousedown 1
sleep_until "$off_at"
off0=$(now)
xdotool mouseup 1 key --delay 0 shift+Tab 9
for _ in $(seq 100); do
    [ "$(xdotool getwindowname "$wid")" != "$bpm BPM - Tempix 0.99p" ] && break
    sleep 0.01
done
off1=$(now)
[ "$(xdotool getwindowname "$wid")" != "$bpm BPM - Tempix 0.99p" ] || fail "program missed: the tempo typed after the switch-off did not show"
wait "$recorder" || fail "harness missed: no recording: $(cat "$rec.err")"
grep -v '^recording$' "$rec.err"
# On PipeWire (with-pipewire.sh) the program plays through PipeWire's own
# stream, kept open for a while after the switch-off: its sink input on
# pipewire-pulse is not one of that server's own clients.
if [ "$server" = pulse ] && [ -n "${TPX_PIPEWIRE_PID:-}" ]; then
    pactl list sink-inputs | awk 'BEGIN { RS = "Sink Input #" }
        /application[.]name = "Tempix"/ { found = 1; if (/client[.]api = "pipewire-pulse"/) pulse = 1 }
        END { exit !(found && !pulse) }' ||
        fail "program missed: not heard through PipeWire's own stream: $(pactl list sink-inputs)"
fi

# The clicks while it was on.
t0=$(awk '$1 == "#" && $2 == "t0" { print $3 }' "$rec")
block=$(awk '$1 == "#" && $2 == "block" { print $3 }' "$rec")
[ -n "$t0" ] || fail "harness missed: the recording has no time"
awk -v t0="$t0" -v off="$off0" '$1 == "miss" || $1 == "#" || $1 + t0 < off' "$rec" >"$TEST_DIR/on.txt"
awk -v check=clicks -v beat="$beat" -v maxerr=0.5 -f "$verdict" "$TEST_DIR/on.txt" || {
    cat "$rec" "$TEST_DIR/stderr"
    exit 1
}
# The first click: the recording must have run before it could sound (its
# beat is the switch-on at the earliest, its request 100 ms later). How far
# it lies off the grid of the others is said; the verdict above has judged
# its interval.
# On JACK a sound begins a period after its call at the earliest.
if [ "$server" = pulse ]; then early=100; else early=$(awk -v b="$block" 'BEGIN { print 100 + b }'); fi
awk -v t0="$t0" -v on="$on" -v early="$early" '
    $1 == "miss" || $1 == "#" { next }
    { t[n++] = $1 }
    END {
        if (t0 > on + early) { printf "harness missed: the recording began %.1f ms after the switch-on, the first click is not judged\n", t0 - on; exit }
        for (i = 1; i < n; i++) { sx += i; sy += t[i]; sxx += i * i; sxy += i * t[i] }
        k = n - 1; s = (k * sxy - sx * sy) / (k * sxx - sx * sx); c = (sy - s * sx) / k
        printf "first click %.1f ms after the switch-on, %.3f ms off the grid of the others\n", t0 + t[0] - on, t[0] - c
    }' "$TEST_DIR/on.txt"

# The switch-off: the latest click must have begun within 20 ms of the
# moment the program had it, or on JACK within the cycle then under way
# and the graph's period.
if [ "$server" = pulse ]; then allow=20; else allow=$(awk -v b="$block" 'BEGIN { print 2 * b + 5 }'); fi
awk -v t0="$t0" -v off0="$off0" -v off1="$off1" -v allow="$allow" '
    $1 == "miss" { if ($3 + t0 >= off0) blind = 1; next }
    $1 == "#" { next }
    { last = $1 + t0 }
    END {
        printf "switch-off seen by the program %.1f ms after it was sent; the last click began %.1f ms after it was sent, %.1f ms after the program had it\n", off1 - off0, last - off0, last - off1
        if (last > off1 + allow) {
            if (blind) { print "harness missed: the recorder lost time after the switch-off"; exit 3 }
            printf "FAIL: program missed: a click %.1f ms after the switch-off (%.0f ms allowed)\n", last - off1, allow
            exit 1
        }
        if (off1 - off0 > 200) print "harness missed: the switch-off took long to reach the program; judged only against when it had it"
    }' "$rec" || exit 1
close_window
[ -s "$TEST_DIR/stderr" ] && fail "program missed: stderr: $(cat "$TEST_DIR/stderr")"
echo ok
