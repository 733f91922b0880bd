#!/bin/bash
# The exe checker passes a small program built with the real resources and
# fails each variant that has one fault, naming that fault.
# Usage: pe-checker.sh SOURCE_DIR WORK_DIR
set -u
src=$1
work=$2
cc=i686-w64-mingw32-gcc
command -v $cc >/dev/null && command -v i686-w64-mingw32-windres >/dev/null && command -v wrestool >/dev/null || {
    echo "SKIP: the mingw-w64 i686 toolchain or icoutils is not installed"
    exit 77
}
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1

cat >main.c <<'EOF'
#include <windows.h>
#include <commctrl.h>
#include <mmsystem.h>
int WINAPI WinMain(HINSTANCE i, HINSTANCE p, LPSTR c, int s)
{
    (void)i; (void)p; (void)c; (void)s;
    InitCommonControls();
#ifdef EXTRA_IMPORT
    HKEY key;
    RegOpenKeyA(HKEY_CURRENT_USER, "Software", &key);
#endif
    return MessageBoxA(0, "", "", MB_OK) + (int)timeGetTime();
}
EOF
cat >good.rc <<'EOF'
#include "tempix.rc"
EOF
cat >manifest.rc <<'EOF'
#include "tempix.rc"
1 24 "app.manifest"
EOF
echo '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"/>' >app.manifest
cat >english.rc <<'EOF'
#include "tempix.rc"
LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US
100 DIALOG 0, 0, 100, 100
BEGIN
    CONTROL "", 1, "Static", 0, 0, 0, 10, 10
END
EOF
cat >short.rc <<'EOF'
#include <windows.h>
LANGUAGE LANG_GERMAN, SUBLANG_GERMAN
900 ICON "tempix.ico"
100 DIALOG 0, 0, 100, 100
BEGIN
    CONTROL "", 1, "Static", 0, 0, 0, 10, 10
END
EOF
# An icon whose 16 px images are missing.
icotool -x -o . "$src/res/tempix.ico" || exit 1
rm -f ./*16x16*.png
icotool -c -o tempix.ico ./*.png || exit 1

build() { # build NAME RC [GCC ARGS...]
    local name=$1 rc=$2
    shift 2
    i686-w64-mingw32-windres -I"$src/res" -I"$src/platform" -I. "$rc" -O coff -o "$name.res" &&
        $cc -static -o "$name.exe" main.c "$name.res" "$@" -lcomctl32 -lwinmm || exit 1
}
# short.rc uses the edited icon; the others take res/tempix.ico first.
mkdir -p inc && mv tempix.ico inc/
build good good.rc -mwindows
build console good.rc -mconsole
build advapi good.rc -mwindows -DEXTRA_IMPORT -ladvapi32
build manifest manifest.rc -mwindows
build english english.rc -mwindows
i686-w64-mingw32-windres -Iinc short.rc -O coff -o short.res &&
    $cc -static -mwindows -o short.exe main.c short.res -lcomctl32 -lwinmm || exit 1

checker=$src/tools/windows/check-exe.sh
status=0
expect() { # expect EXE EXIT-CODE FAIL-LINE...
    local exe=$1 want=$2
    shift 2
    bash "$checker" "$exe" >"$exe.out" 2>&1
    local got=$?
    local fails
    fails=$(grep '^FAIL - ' "$exe.out" | sed 's/:.*//' | sort)
    local wanted
    wanted=$(for l in "$@"; do echo "FAIL - $l"; done | sort)
    if [ "$got" != "$want" ] || [ "$fails" != "$wanted" ]; then
        echo "--- $exe: exit $got (want $want), failures:"
        cat "$exe.out"
        echo "--- wanted:"
        echo "$wanted"
        status=1
    else
        echo "as expected: $exe"
    fi
}
expect good.exe 0
expect console.exe 1 "GUI subsystem"
expect advapi.exe 1 "imports no DLL beyond kernel32, user32, comctl32, winmm and the C runtime"
expect manifest.exe 1 "no manifest"
expect english.exe 1 "dialog 100 in German (Germany) only"
expect short.exe 1 "dialog 100 has 32 controls" "icon group 900 holds 16, 32, 48 px at 1, 4, 8 bpp"
exit $status
