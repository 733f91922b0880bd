# shellcheck shell=sh
# Sourced by the fuzzers' run.sh (tests/*/fuzz/), with their arguments:
#   $secs   how long the fuzzer runs: the first argument, 30 s without one
#   $here   the folder of the script, $root the source tree
#   $work   where it builds and fuzzes, with its corpus in $work/corpus:
#           $TPX_FUZZ_DIR, or a folder of the run's own, removed when the
#           script ends unless the fuzzer found something
secs=${1:-30}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
if [ -n "${TPX_FUZZ_DIR:-}" ]; then
    work=$TPX_FUZZ_DIR
else
    work=$(mktemp -d)
    trap 'rc=$?; if [ "$rc" -eq 0 ]; then rm -rf "$work"; else echo "the fuzzer'"'"'s folder is kept: $work" >&2; fi' EXIT
fi
mkdir -p "$work/corpus"
