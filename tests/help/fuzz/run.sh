#!/bin/sh
# Fuzzes the help file reader with libFuzzer, AddressSanitizer and UBSan.
# Usage: run.sh [SECONDS]   (default 30)
# Builds in a temporary directory (or $TPX_FUZZ_DIR); exits non-zero when the
# fuzzer finds a crash or an input that takes over a second, leaving it there.
set -eu
secs=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
work=${TPX_FUZZ_DIR:-$(mktemp -d)}
mkdir -p "$work/corpus"

# shellcheck disable=SC2046
clang++-14 -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/platform/help" -I"$root/platform/ui" "$here/fuzz_helpfile.cpp" "$root/platform/help/helpfile_qt.cpp" \
    "$root/platform/ui/text_qt.cpp" $(pkg-config --cflags --libs Qt6Core) -o "$work/fuzz_helpfile"

# Seeds: the shipped help file and a few small ones of each kind of line.
cp "$root/res/tempix_pd.hlp" "$work/corpus/tempix_pd.hlp"
printf 'TPXHELP 1 UTF-8\n@topic 1 Inhalt\n- [[2|Zwei]]\n\n@topic 2 Zwei\n@head Kopf\n| a | **b** |\n| 1 | 2 |\n' \
    >"$work/corpus/small.hlp"
printf 'TPXHELP 1 CP1252\r\n@topic 7 Gr\366\337e\r\nStra\337e \200\r\nzweite Zeile\r\n' >"$work/corpus/cp1252.hlp"

cd "$work"
./fuzz_helpfile -max_total_time="$secs" -timeout=1 -rss_limit_mb=1024 -max_len=70000 -dict="$here/help.dict" \
    -print_final_stats=1 corpus
