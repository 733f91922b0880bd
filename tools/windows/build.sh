#!/bin/bash
# Builds tempix.exe for 32-bit Windows with the mingw-w64 cross compiler,
# checks the build and the exe in the zip, and leaves the zip in the build
# directory.
# Usage: tools/windows/build.sh [BUILD_DIR]     (default: build-win)
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd) # the zip is read from another folder below

sh "$src/tools/install-deps.sh" build package
cmake -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTPX_WERROR=ON
cmake --build "$build" -j"$(nproc)"

version=$(sed -n 's/^#define WIND_TITLE "Tempix \(.*\)"$/\1/p' "$src/src/delay.h")
zip="$build/tempix-$version-win32.zip"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

passed=0
failed=0
result() { # result WHAT OK? DETAIL
    if [ "$2" = 0 ]; then
        echo "ok   - $1"
        passed=$((passed + 1))
    else
        echo "FAIL - $1: $3"
        failed=$((failed + 1))
    fi
}

# What the compiler read: the toolchain's system headers and, of the Linux
# layer, only the one header.
sed -e 's/\\$//' -e 's/^[^:]*://' "$build"/src/CMakeFiles/tempix.dir/*.d | tr -s ' ' '\n' | grep -v '^$' |
    sort -u >"$tmp/headers"
layer=$(grep "^$src/platform/" "$tmp/headers" | grep -vx "$src/platform/include/win32.h" | tr '\n' ' ' || true)
result "no file of the Linux layer but platform/include/win32.h" "$([ -z "$layer" ] && echo 0)" "$layer"
foreign=$(grep -iE '/(qt6?|Qt[A-Za-z]+|rtaudio|rtmidi|sndfile|samplerate)[/.]' "$tmp/headers" | tr '\n' ' ' || true)
result "no Qt, RtAudio or RtMidi header" "$([ -z "$foreign" ] && echo 0)" "$foreign"
windows_h=$(grep '/windows\.h$' "$tmp/headers" | head -n1 || true)
case "$windows_h" in
/usr/share/mingw-w64/* | /usr/i686-w64-mingw32/* | /usr/lib/gcc/i686-w64-mingw32/*) sys=0 ;;
*) sys=1 ;;
esac
result "windows.h from the toolchain" "$sys" "it came from '${windows_h:-nowhere}'"

# The zip: the exe and both help files beside it, nothing else.
want=$( (
    echo tempix.exe
    for f in "$src"/res/help/*.txt; do [ -f "$f" ] && basename "${f%.txt}.hlp" && basename "${f%.txt}.chm"; done
) | sort | paste -sd' ')
have=$(cmake -E tar tf "$zip" 2>/dev/null | sort | paste -sd' ')
result "the zip holds $want" "$([ "$have" = "$want" ] && echo 0)" "it holds '$have'"
[ -n "$(ls "$src"/res/help/*.txt 2>/dev/null)" ] || echo "note: no help text in res/help/ yet, the zip has no help"
echo "$passed passed, $failed failed"

# The exe as it ships.
(cd "$tmp" && cmake -E tar xf "$zip")
bash "$src/tools/windows/check-exe.sh" "$tmp/tempix.exe" || failed=$((failed + 1))
[ "$failed" = 0 ]
