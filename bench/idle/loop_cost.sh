#!/bin/sh
# What one pass of the dialog thread's event loop costs while Tempix clicks,
# counted in instructions (callgrind, so the same on a busy machine and a
# quiet one): the program runs under valgrind with the click on, in Audio
# mode at the start-up tempo, and for SECONDS the dialog thread's passes are
# counted and split into the event loop itself (Qt and its dispatcher), the
# layer's timer dispatch and the program's timer callback. Time on the CPU
# a wake-up is measured by bench/idle/threads.sh; this is the part of it the
# program and its layer can change.
# Usage: tests/support/with-jackd.sh bench/idle/loop_cost.sh BUILD_DIR [SECONDS [TEMPIX [ENV=VALUE...]]]
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-10}
binary=${3:-$build/tempix}
shift $(($# < 3 ? $# : 3))
command -v valgrind >/dev/null || { echo "valgrind is missing (tools/deps)" >&2; exit 1; }
. "$(dirname "$0")/../../tests/support/xvfb.sh"
start_xvfb 1024 768

out="$TEST_DIR/callgrind.out"
cat >"$TEST_DIR/under-valgrind" <<EOS
#!/bin/sh
exec env $* valgrind --tool=callgrind --callgrind-out-file=$out --separate-threads=yes "$binary"
EOS
chmod +x "$TEST_DIR/under-valgrind"
start_tempix "$TEST_DIR/under-valgrind"
xdotool windowfocus --sync "$wid"
sleep 1
xdotool key Tab space # the toggle: on
# The first click opens the program's output port.
for _ in $(seq 300); do
    jack_lsp | grep -q '^tempix:' && break
    sleep 0.1
done
jack_lsp | grep -q '^tempix:' || fail "the click did not start under valgrind (harness: the key press may have been missed)"
sleep 2
callgrind_control -z "$app" >/dev/null 2>&1
sleep "$seconds"
callgrind_control -d "$app" >/dev/null 2>&1
xdotool key space
kill "$app"
wait "$app" 2>/dev/null || true
[ -z "${KEEP:-}" ] || cp "$out".* "$KEEP"/
dialog=$(ls "$out".1-01 2>/dev/null) || fail "no dump of the dialog thread (harness: callgrind_control did not reach the program)"

# With --tree=caller each function's block lists its callers ("< ... (Nx)")
# above its own line ("* ..."): the calls are the sum of the callers'. The
# layer's dispatch is the slot of each timer's QTimer (its lines without
# callers are parts inlined), or a timer object's own event handler.
callgrind_annotate --inclusive=yes --tree=caller "$dialog" | awk '
    function num(s) { gsub(/,/, "", s); return s + 0 }
    /^ *[0-9,]+ .*PROGRAM TOTALS/ { total = num($1) }
    /^ *[0-9,]+ .*< / { if (match($0, /\(([0-9,]+)x\)/)) calls += num(substr($0, RSTART + 1, RLENGTH - 3)); next }
    /^ *[0-9,]+ .*\* / {
        if ($0 ~ /QEventLoop::processEvents\(/) { passes = calls }
        else if ($0 ~ /Ticker::timerEvent\(|AddSource.*lambda/ && calls > 0 && !seen_layer++) { layer = num($1); fires = calls }
        else if ($0 ~ /OnTimerClick\(/) { program = num($1) }
        calls = 0; next
    }
    /^$/ { calls = 0 }
    END {
        if (passes == 0 || fires == 0) { print "FAIL: no loop passes or no timer callbacks counted (harness)"; exit 1 }
        printf "%d passes of the event loop, %d timer callbacks\n", passes, fires
        printf "instructions a pass:          %6.0f\n", total / passes
        printf "  event loop (Qt, dispatcher): %6.0f\n", (total - layer) / passes
        printf "  the layer'"'"'s timer dispatch:  %6.0f\n", (layer - program) / passes
        printf "  the program'"'"'s callback:      %6.0f\n", program / passes
    }'
