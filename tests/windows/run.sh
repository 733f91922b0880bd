#!/bin/bash
# Runs tempix.exe of the Windows build under Wine in a private Xvfb, from a
# folder with umlauts and without its help file, and works it with the
# driver (tests/windows/driver.cpp).
#   run.sh PREFIX WINBUILD check SCRIPT        the script's checks
#   run.sh PREFIX WINBUILD run SCRIPT OUT      what the dialog shows after
#                                              each step, into OUT
#   run.sh --help-file FILE PREFIX ...         the same with FILE beside
#                                              tempix.exe under its own name
#                                              (repeated: several files)
#   run.sh --folder NAME PREFIX ...            in a folder of that name
#   run.sh --without MODULES PREFIX ...        on a Wine without those of its
#                                              modules (e.g. hhctrl.ocx, HTML
#                                              Help; winhlp32.exe, the Windows
#                                              Help viewer), comma-separated
# PREFIX is the Wine prefix that prefix.sh made; each run works on a copy of
# its own, with a wineserver of its own.
set -u
helpfiles=()
folder="Programme/Müller & Töne"
without=
while [ "${1:-}" = --help-file ] || [ "${1:-}" = --folder ] || [ "${1:-}" = --without ]; do
    case $1 in
    --help-file) helpfiles+=("$2") ;;
    --folder) folder=$2 ;;
    --without) without=$2 ;;
    esac
    shift 2
done
template=$1
winbuild=$2
mode=$3
script=$4
out=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/xvfb.sh"
. "$here/../support/wine.sh"
[ -z "$without" ] || export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;$without="

for f in "$winbuild/tempix.exe" "$winbuild/driver.exe" "$template/system.reg"; do
    [ -f "$f" ] || fail "(harness) $f is missing: build the Windows tree and run wine_prefix first"
done
for f in ${helpfiles[@]+"${helpfiles[@]}"}; do
    [ -f "$f" ] || fail "(harness) the help file $f is missing"
done


trap stop_wine EXIT INT TERM
copy_wine_prefix "$template" "$TEST_DIR/prefix" || fail "(harness) cannot copy the prefix"

start_xvfb 1024 768

app="$TEST_DIR/$folder"
mkdir -p "$app"
cp "$winbuild/tempix.exe" "$app/"
for f in ${helpfiles[@]+"${helpfiles[@]}"}; do
    cp "$f" "$app/"
done
cp "$script" "$TEST_DIR/script.txt"
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

status=0
if [ "$mode" = run ]; then
    timeout 300 wine "$winbuild/driver.exe" "$(winpath "$app/tempix.exe")" run "$(winpath "$TEST_DIR/script.txt")" \
        >"$out" 2>"$TEST_DIR/wine.err" || status=$?
else
    timeout 300 wine "$winbuild/driver.exe" "$(winpath "$app/tempix.exe")" check "$(winpath "$TEST_DIR/script.txt")" \
        2>"$TEST_DIR/wine.err" || status=$?
fi
case $status in
0) ;;
1) echo "FAIL: the program did not do what the script expects" ;;
124) echo "FAIL (harness?): the driver did not finish within 300 s" ;;
*) echo "FAIL (harness): the driver could not do its part (status $status): $(tail -5 "$TEST_DIR/wine.err")" ;;
esac
exit $status
