#!/bin/bash
# The Windows build's click, measured under Wine: tempix.exe (the cross
# build of a Linux build with the tests, BUILD_DIR/win) clicks in Audio mode
# at 130 and 296 BPM, its sound going through Wine's ALSA driver and the
# ALSA JACK plugin to a JACK dummy server, where the benchmark's recorder
# (click_rec, of a build with -DTPX_BENCH=ON) takes each click's onset by
# the server's clock, as bench/click/run.sh does for the Linux build. A
# reference Windows program (ref.cpp) then plays the same sound on an exact
# grid of its own through the same path: what it scatters is Wine's, what
# Tempix scatters beyond it is ours. report.awk prints a row for each run.
# Usage: bench/click/wine/run.sh BUILD_DIR [SECONDS] [KEEP_DIR]
#   SECONDS per run, default 60; the recordings are copied to KEEP_DIR.
# Needs wine, wine32, the cross compiler and libasound2-plugins:i386
# (tools/deps/wine.txt). Run it by hand on a quiet machine.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
[ $# -ge 1 ] || {
    echo "usage: $0 BUILD_DIR [SECONDS]" >&2
    exit 2
}
build=$(cd "$1" && pwd)
seconds=${2:-60}
keep=${3:-}
if [ -z "${TPX_WINE_BENCH_JACK:-}" ]; then
    TPX_WINE_BENCH_JACK=1 exec "$root/tests/support/with-jackd.sh" "$0" "$build" "$seconds" "$keep"
fi
for f in "$build/win/tempix.exe" "$build/win/driver.exe" "$build/bench/click/click_rec"; do
    [ -x "$f" ] || [ -f "$f" ] || {
        echo "$f is missing: build with -DTPX_TESTS=ON -DTPX_BENCH=ON and the mingw compiler" >&2
        exit 1
    }
done
[ -f /usr/lib/i386-linux-gnu/alsa-lib/libasound_module_pcm_jack.so ] || {
    echo "the ALSA JACK plugin for Wine's 32-bit part is missing: libasound2-plugins:i386" >&2
    exit 1
}

. "$root/tests/support/xvfb.sh"
. "$root/tests/support/wine.sh"
trap stop_wine EXIT INT TERM
# Wine's ALSA driver, which the tests leave out.
export WINEDLLOVERRIDES="mscoree,mshtml,winepulse.drv,wineoss.drv="

# ALSA's default device, for Wine: a JACK client that connects its left
# channel to the recorder's input of the source running (TPX_SOURCE) each
# time Wine opens it. The configuration goes into a home of this run only,
# where Wine writes what it writes under a home too.
mkdir -p "$TEST_DIR/home"
cat >"$TEST_DIR/home/.asoundrc" <<'ALSA'
pcm.!default {
    type plug
    slave.pcm {
        type jack
        name { @func getenv vars [ TPX_SOURCE ] default "wine" }
        playback_ports {
            0 { @func concat strings [ "tpx-click-rec:" { @func getenv vars [ TPX_SOURCE ] default "wine" } ] }
        }
    }
}
ALSA
export HOME="$TEST_DIR/home"
make_wine_prefix "$TEST_DIR/prefix" "$TEST_DIR/wineboot.log" || fail "wineboot failed: $(tail -3 "$TEST_DIR/wineboot.log")"
start_xvfb 1024 768

i686-w64-mingw32-g++-win32 -std=c++20 -O2 -static -I"$root/platform/include" -I"$root/src" -o "$TEST_DIR/ref.exe" \
    "$here/ref.cpp" "$root/src/clickwav.cpp" -lwinmm || fail "cannot build ref.exe"
app="$TEST_DIR/Programme/Tempix"
mkdir -p "$app"
cp "$build/win/tempix.exe" "$app/"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

# record SOURCE WHAT COMMAND...: COMMAND run with TPX_SOURCE=SOURCE (its
# output in SOURCE.log) while click_rec records its clicks into
# SOURCE-TEMPO.txt; its row of the report.
record() {
    source=$1
    what=$2
    shift 2
    out="$TEST_DIR/$source-$tempo.txt"
    TPX_SOURCE=$source "$@" >"$TEST_DIR/$source.log" 2>&1 &
    pid=$!
    CLEANUP_PIDS="$CLEANUP_PIDS $pid"
    "$build/bench/click/click_rec" "$out" $((seconds + 2)) "$source=$pid:-" >"$TEST_DIR/rec.log" 2>&1 ||
        fail "no recording of $what at $tempo BPM: $(cat "$TEST_DIR/rec.log")"
    wait "$pid"
    awk -f "$here/report.awk" -v source="$source" -v tempo="$tempo" "$out"
}

for tempo in 130 296; do
    # Tempix: the tempo typed, the click switched on once the recorder
    # listens, off after the recording.
    cat >"$TEST_DIR/script.txt" <<SCRIPT
key End
key shift+Home
type $tempo
wait 3000
key Tab
key space
wait $(((seconds + 3) * 1000))
key space
key alt+F4
SCRIPT
    record tempix Tempix wine "$build/win/driver.exe" "$(winpath "$app/tempix.exe")" run "$(winpath "$TEST_DIR/script.txt")"
    record ref "the reference" wine "$TEST_DIR/ref.exe" "$tempo" $((seconds + 2))
    grep -E '^# (missed_cycles|machine_busy_cores)' "$out" | sed 's/^/  /'
done
[ -z "$keep" ] || { mkdir -p "$keep" && cp "$TEST_DIR"/tempix-*.txt "$TEST_DIR"/ref-*.txt "$keep"/; }
