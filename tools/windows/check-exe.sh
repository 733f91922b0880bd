#!/bin/bash
# Checks what can be checked of tempix.exe without Windows: a 32-bit i386 GUI
# image importing only the system DLLs it is meant to use, with the German
# main dialog, the nine-image icon and no manifest.
# Usage: tools/windows/check-exe.sh EXE
# Needs binutils-mingw-w64-i686 (objdump) and icoutils (wrestool).
set -u
exe=${1:?usage: check-exe.sh EXE}
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}

. "$(dirname "$0")/../lib/report.sh"
check() { # check WHAT CONDITION-RESULT DETAIL
    if [ "$2" = 0 ]; then ok "$1"; else fail "$1: $3"; fi
}

if [ ! -f "$exe" ]; then
    echo "FAIL - $exe does not exist"
    echo "0 passed, 1 failed"
    exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Little-endian unsigned field of SIZE bytes at OFFSET of FILE.
field() { od -An --endian=little -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' '; }

# --- image header -------------------------------------------------------
"$objdump" -p "$exe" >"$tmp/headers" 2>"$tmp/err"
format=$(sed -n 's/.*file format //p' "$tmp/headers" | head -n1)
check "PE image for i386" "$([ "$format" = pei-i386 ] && echo 0)" "file format is '${format:-unreadable}'"
magic=$(awk '$1 == "Magic" { print $2 }' "$tmp/headers")
check "32-bit optional header (PE32)" "$([ "$magic" = 010b ] && echo 0)" "magic is '$magic'"
subsystem=$(awk '$1 == "Subsystem" { print $2 }' "$tmp/headers")
check "GUI subsystem" "$([ "$subsystem" = 00000002 ] && echo 0)" "subsystem is '$subsystem'"

# --- imports ------------------------------------------------------------
sed -n 's/^[[:space:]]*DLL Name: //p' "$tmp/headers" | tr 'A-Z' 'a-z' | sort -u >"$tmp/dlls"
extra=$(grep -vxE 'kernel32\.dll|user32\.dll|comctl32\.dll|winmm\.dll|msvcrt\.dll|api-ms-win-crt-[a-z0-9-]+\.dll' \
    "$tmp/dlls" | tr '\n' ' ')
check "imports no DLL beyond kernel32, user32, comctl32, winmm and the C runtime" \
    "$([ -z "$extra" ] && echo 0)" "also imports: $extra"
for dll in kernel32 user32 comctl32 winmm; do
    grep -qx "$dll.dll" "$tmp/dlls"
    check "imports $dll" $? "not among: $(tr '\n' ' ' <"$tmp/dlls")"
done

# --- resources ----------------------------------------------------------
wrestool -l "$exe" >"$tmp/res" 2>/dev/null
langs=$(sed -n 's/^--type=5 --name=100 --language=\([0-9]*\).*/\1/p' "$tmp/res" | tr '\n' ' ')
check "dialog 100 in German (Germany) only" "$([ "$langs" = "1031 " ] && echo 0)" \
    "languages of dialog 100: '${langs:-none}'"
if wrestool -x --raw --type=5 --name=100 "$exe" >"$tmp/dialog" 2>/dev/null && [ -s "$tmp/dialog" ]; then
    if [ "$(field "$tmp/dialog" 0 2)" = 1 ] && [ "$(field "$tmp/dialog" 2 2)" = 65535 ]; then
        controls=$(field "$tmp/dialog" 16 2) # DLGTEMPLATEEX
    else
        controls=$(field "$tmp/dialog" 8 2) # DLGTEMPLATE
    fi
    check "dialog 100 has 32 controls" "$([ "$controls" = 32 ] && echo 0)" "it has $controls"
else
    fail "dialog 100 has 32 controls: no dialog 100"
fi

if grep -q '^--type=24 ' "$tmp/res"; then
    fail "no manifest: $(grep '^--type=24 ' "$tmp/res" | head -n1)"
else
    ok "no manifest"
fi

# Icon group 900: each entry names an icon image; the images themselves say
# their size and depth (a bitmap header, height counting the mask too).
if wrestool -x --raw --type=14 --name=900 "$exe" >"$tmp/group" 2>/dev/null && [ -s "$tmp/group" ]; then
    count=$(field "$tmp/group" 4 2)
    : >"$tmp/images"
    for ((i = 0; i < count; i++)); do
        entry=$((6 + 14 * i))
        gw=$(field "$tmp/group" $entry 1)
        gh=$(field "$tmp/group" $((entry + 1)) 1)
        id=$(field "$tmp/group" $((entry + 12)) 2)
        if ! wrestool -x --raw --type=3 --name="$id" "$exe" >"$tmp/icon" 2>/dev/null || [ ! -s "$tmp/icon" ]; then
            echo "missing image $id" >>"$tmp/images"
            continue
        fi
        if [ "$(field "$tmp/icon" 0 4)" != 40 ]; then
            echo "image $id is not a bitmap" >>"$tmp/images"
            continue
        fi
        w=$(field "$tmp/icon" 4 4)
        h=$(($(field "$tmp/icon" 8 4) / 2))
        bpp=$(field "$tmp/icon" 14 2)
        [ "$gw" = "$w" ] && [ "$gh" = "$h" ] || echo "group says ${gw}x$gh for ${w}x$h" >>"$tmp/images"
        echo "${w}x$h@$bpp" >>"$tmp/images"
    done
    want=$(for s in 16 32 48; do for b in 1 4 8; do echo "${s}x$s@$b"; done; done | sort | tr '\n' ' ')
    have=$(sort "$tmp/images" | tr '\n' ' ')
    check "icon group 900 holds 16, 32, 48 px at 1, 4, 8 bpp" "$([ "$have" = "$want" ] && echo 0)" "it holds: $have"
else
    fail "icon group 900 holds 16, 32, 48 px at 1, 4, 8 bpp: no icon group 900"
fi

summary
