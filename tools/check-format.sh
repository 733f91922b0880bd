#!/bin/sh
# Fails when a C++ file of ours is not formatted as .clang-format says.
# Usage: tools/check-format.sh        (clang-format -i on the files it names fixes them)
set -eu
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null 2>&1 || {
    echo "clang-format is missing (tools/deps/test.txt)" >&2
    exit 1
}
files=$(git ls-files '*.cpp' '*.h')
[ -n "$files" ] || {
    echo "no C++ files found: not a checkout?" >&2
    exit 1
}
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
echo "$(echo "$files" | wc -l) files formatted as .clang-format says"
