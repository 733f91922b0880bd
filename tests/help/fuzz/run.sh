#!/bin/sh
# Fuzzes the help file reader with libFuzzer, AddressSanitizer and UBSan.
# Usage: run.sh [SECONDS]   (default 30)
# Builds in a temporary directory (or $TPX_FUZZ_DIR); exits non-zero when the
# fuzzer finds a crash or an input that takes over a second, leaving it there.
set -eu
# shellcheck source=../../support/fuzz.sh
. "$(dirname "$0")/../../support/fuzz.sh"

# shellcheck disable=SC2046
clang++-14 -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/platform/help" -I"$root/platform/ui" -I"$root/tools/hlpgen/format" "$here/fuzz_helpfile.cpp" \
    "$root/platform/help/helpfile_qt.cpp" "$root/platform/ui/text_qt.cpp" $(pkg-config --cflags --libs Qt6Core) \
    -o "$work/fuzz_helpfile"

# Seeds: the shipped help file and small ones of each kind of record, all
# made by the help compiler.
c++ -std=c++20 -O1 -o "$work/hlpgen" "$root/tools/hlpgen/hlpgen.cpp" "$root/tools/hlpgen/hlpcompile.cpp"
for src in "$root"/res/help/*.txt; do
    "$work/hlpgen" "$src" "$work/corpus/$(basename "${src%.txt}").hlp"
done
printf '@topic 1 Inhalt\n- [[2|Zwei]]\n\n@topic 2 Zwei\n@head Kopf\n| a | **b** |\n| 1 | 2 |\n' >"$work/small.txt"
"$work/hlpgen" "$work/small.txt" "$work/corpus/small.hlp"
printf '@title Gr\303\266\303\237e\n@topic 7 Stra\303\237e\nText \342\202\254 [[7|hier]]\n' >"$work/cp1252.txt"
"$work/hlpgen" "$work/cp1252.txt" "$work/corpus/cp1252.hlp"
# And files the compiler cannot make: much markup, little text.
# shellcheck disable=SC2046
c++ -std=c++20 -O1 -fPIC -I"$root/tests/help" -I"$root/platform/help" -I"$root/tools/hlpgen" "$here/seeds.cpp" \
    "$root/tools/hlpgen/hlpcompile.cpp" $(pkg-config --cflags --libs Qt6Core) -o "$work/seeds"
"$work/seeds" "$work/corpus"

cd "$work"
./fuzz_helpfile -max_total_time="$secs" -timeout=1 -rss_limit_mb=1024 -max_len=70000 -dict="$here/help.dict" \
    -print_final_stats=1 corpus
