#!/bin/sh
# Fuzzes the WAVE image reader with libFuzzer and AddressSanitizer.
# Usage: run.sh [SECONDS]   (default 30)
# Builds in a temporary directory (or $TPX_FUZZ_DIR); exits non-zero when the
# fuzzer finds a crash, leaving the crashing input there.
set -eu
# shellcheck source=../../support/fuzz.sh
. "$(dirname "$0")/../../support/fuzz.sh"

clang++-14 -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/platform/audio" "$here/fuzz_wavimage.cpp" "$root/platform/audio/wavimage.cpp" -o "$work/fuzz_wavimage"

# Seed: the program's own click sound.
clang++-14 -std=c++20 -O1 "$root/tools/clickwav/clickgen.cpp" -o "$work/clickgen"
"$work/clickgen" --wav "$work/corpus/click.wav"

cd "$work"
./fuzz_wavimage -max_total_time="$secs" -timeout=10 -max_len=16384 -dict="$here/wav.dict" -print_final_stats=1 corpus
