#!/bin/sh
# Fuzzes the WAVE image reader with libFuzzer and AddressSanitizer.
# Usage: run.sh [SECONDS]   (default 30)
# Builds in a temporary directory (or $TPX_FUZZ_DIR); exits non-zero when the
# fuzzer finds a crash, leaving the crashing input there.
set -eu
secs=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
if [ -n "${TPX_FUZZ_DIR:-}" ]; then
    work=$TPX_FUZZ_DIR
else
    # A folder of the run's own, removed unless the fuzzer found something.
    work=$(mktemp -d)
    trap 'rc=$?; if [ "$rc" -eq 0 ]; then rm -rf "$work"; else echo "the fuzzer'"'"'s folder is kept: $work" >&2; fi' EXIT
fi
mkdir -p "$work/corpus"

# shellcheck disable=SC2046
clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/platform/audio" "$here/fuzz_wavimage.cpp" "$root/platform/audio/wavimage_sndfile.cpp" \
    $(pkg-config --cflags --libs sndfile) -o "$work/fuzz_wavimage"

# Seed: the program's own click sound.
clang++-14 -std=c++20 -O1 "$root/tools/clickwav/clickgen.cpp" -o "$work/clickgen"
"$work/clickgen" --wav "$work/corpus/click.wav"

cd "$work"
./fuzz_wavimage -max_total_time="$secs" -timeout=10 -max_len=16384 -dict="$here/wav.dict" -print_final_stats=1 corpus
