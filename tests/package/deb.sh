#!/bin/bash
# The Debian package: its fields, its files, its dependencies, and the program
# as unpacked from it, started from its desktop entry in Xvfb.
# Usage: deb.sh DEB_DIR SOURCE_DIR WORK_DIR
set -u
debdir=$1 src=$2 work=$3
. "$src/tests/package/lib.sh"
rm -rf "$work" && mkdir -p "$work"
deb=$(ls "$debdir"/tempix_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || {
    echo "no package in $debdir"
    exit 1
}

# Fields.
version=$(sed -n 's/^#define WIND_TITLE "Tempix \(.*\)"$/\1/p' "$src/src/delay.h")
field() { dpkg-deb -f "$deb" "$1"; }
check "package tempix, version $version, for $(dpkg --print-architecture)" \
    "$(field Package) $(field Version) $(field Architecture)" \
    test "$(field Package) $(field Version) $(field Architecture)" = "tempix $version $(dpkg --print-architecture)"
check "the file name is tempix_${version}_$(dpkg --print-architecture).deb" "$(basename "$deb")" \
    test "$(basename "$deb")" = "tempix_${version}_$(dpkg --print-architecture).deb"

# Files: exactly these, owned by root, with these modes.
{
    echo "-rwxr-xr-x root/root ./usr/lib/tempix/tempix"
    for name in $(help_files "$src"); do echo "-rw-r--r-- root/root ./usr/lib/tempix/$name"; done
    echo "lrwxrwxrwx root/root ./usr/bin/tempix -> ../lib/tempix/tempix"
    echo "-rw-r--r-- root/root ./usr/share/applications/tempix.desktop"
    echo "-rw-r--r-- root/root ./usr/share/metainfo/org.example.tempix.metainfo.xml"
    echo "-rw-r--r-- root/root ./usr/share/doc/tempix/copyright"
    echo "-rw-r--r-- root/root ./usr/share/doc/tempix/changelog.gz"
    echo "-rw-r--r-- root/root ./usr/share/man/man1/tempix.1.gz"
    echo "-rw-r--r-- root/root ./usr/share/man/de/man1/tempix.1.gz"
    for size in 16 32 48; do
        echo "-rw-r--r-- root/root ./usr/share/icons/hicolor/${size}x$size/apps/tempix.png"
    done
} | sort >"$work/files.want"
dpkg-deb -c "$deb" >"$work/listing"
awk '$1 !~ /^d/ { $3 = $4 = $5 = ""; print }' "$work/listing" | tr -s ' ' | sort >"$work/files.have"
check "the package holds exactly the program, its help, launcher, entry, metadata, icons and documents" \
    "$(diff "$work/files.want" "$work/files.have" | grep '^[<>]' | tr '\n' ';')" \
    cmp -s "$work/files.want" "$work/files.have"
check "its directories are drwxr-xr-x root/root" "$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' "$work/listing")" \
    test -z "$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' "$work/listing")"

# Unpacked into a scratch root: the same layout as an install.
dpkg -x "$deb" "$work/root"
check_tree "$work/root/usr" "$src"
top=$(zcat "$work/root/usr/share/doc/tempix/changelog.gz" 2>/dev/null | head -n1)
check "the changelog's last entry is this version" "first line '$top'" \
    test "${top%%)*}" = "tempix ($version"
check "the maintainer has a mail address" "$(field Maintainer)" \
    grep -qE '^[^<>]+ <[^@<> ]+@[^@<> ]+\.[a-z]+>$' <<<"$(field Maintainer)"
check "it depends on Qt's Wayland plugin" "Depends: $(field Depends)" grep -qE '(^|, )qt6-wayland($|[ ,])' <<<"$(field Depends)"

# Dependencies: the package of every library the program links directly, and
# no development package.
depends=$(field Depends)
echo "Depends: $depends"
# The names alone, one a line, alternatives too.
depend_names=$(tr ',|' '\n\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/:.*//' | tr -d ' ' | grep -v '^$')
pkg_of() { # the Debian package that holds a library file
    local path=$1 alt
    dpkg -S "$path" 2>/dev/null && return
    case "$path" in
    /usr/*) alt=${path#/usr} ;;
    *) alt=/usr$path ;;
    esac
    dpkg -S "$alt" 2>/dev/null
}
prog=$work/root/usr/lib/tempix/tempix
for lib in $(readelf -d "$prog" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # "libx.so.1 => /path (addr)", or "/path/libx.so.1 (addr)" for the loader
    path=$(ldd "$prog" | awk -v l="$lib" '$1 == l && $2 == "=>" { print $3 } $1 ~ "/" l "$" { print $1 }')
    pkg=""
    if [ -n "$path" ]; then
        pkg=$(pkg_of "$(readlink -f "$path")" | head -n1 | cut -d: -f1)
        [ -n "$pkg" ] || pkg=$(pkg_of "$path" | head -n1 | cut -d: -f1)
    fi
    if [ -z "$pkg" ]; then
        fail "$lib comes from a Debian package: '$path' is in none"
        continue
    fi
    check "it depends on $pkg for $lib" "Depends: $depends" grep -qxF "$pkg" <<<"$depend_names"
done
check "it depends on no development package" "Depends: $depends" \
    test -z "$(grep -E -- '-dev$' <<<"$depend_names")"

# Started from its desktop entry, from the scratch root.
check_run "$work/root/usr" "$work/root/usr/share/applications/tempix.desktop" "$work" "$src" aside
summary
