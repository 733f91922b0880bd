#!/bin/sh
# tools/install-deps.sh for a user without root and without sudo: it names
# the missing packages and the commands root runs for them (the package
# lists first, as a container's image has none; a foreign architecture
# added), installs nothing, and fails; with nothing missing it says nothing.
# Run on a copy of the script with lists of the test's own, on a PATH
# without sudo, as nobody where the test runs as root.
# Usage: install_deps.sh SOURCE_DIR
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
chmod 755 "$work"
mkdir "$work/tools" "$work/tools/deps" "$work/bin"
cp "$src/tools/install-deps.sh" "$work/tools/"
for t in sh cat sed tr grep sort awk dpkg-query dpkg id dirname; do
    p=$(command -v "$t") || {
        echo "harness: $t is not installed"
        exit 1
    }
    ln -s "$p" "$work/bin/$t"
done
# An architecture dpkg does not have yet.
foreign=""
for a in s390x mips64el ppc64el; do
    dpkg --print-foreign-architectures | grep -qx "$a" || {
        foreign=$a
        break
    }
done
[ -n "$foreign" ] || {
    echo "harness: dpkg has every architecture this test could name"
    exit 1
}
as_user() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH="$work/bin" LC_ALL=C "$@"
    else
        env -i PATH="$work/bin" LC_ALL=C "$@"
    fi
}

fail=0
# name | the list's packages | status | lines expected in the output, ';' between
while IFS='|' read -r name pkgs status want; do
    want=$(echo "$want" | sed "s/FOREIGN/$foreign/g")
    pkgs=$(echo "$pkgs" | sed "s/FOREIGN/$foreign/g")
    rm -f "$work/tools/deps/"*
    echo "# $name" >"$work/tools/deps/list.txt"
    echo "$pkgs" >>"$work/tools/deps/list.txt"
    out=$(as_user sh "$work/tools/install-deps.sh" 2>&1)
    rc=$?
    if [ "$rc" != "$status" ]; then
        echo "FAIL - $name: status $rc, not $status: $out"
        fail=1
        continue
    fi
    if [ -z "$want" ]; then
        [ -z "$out" ] || {
            echo "FAIL - $name: printed: $out"
            fail=1
        }
        continue
    fi
    echo "$want" | tr ';' '\n' | while IFS= read -r line; do
        printf '%s\n' "$out" | grep -qxF "$line" || {
            echo "FAIL - $name: no line '$line' in: $out"
            exit 1
        }
    done || fail=1
    case $out in *sudo*)
        echo "FAIL - $name: speaks of sudo: $out"
        fail=1
        ;;
    esac
done <<EOF
one missing|dpkg tpx-no-such-package|1|Missing Debian packages: tpx-no-such-package;  apt-get update;  apt-get install tpx-no-such-package
a foreign one|dpkg tpx-no-such-package:FOREIGN|1|Missing Debian packages: tpx-no-such-package:FOREIGN;  dpkg --add-architecture FOREIGN;  apt-get update;  apt-get install tpx-no-such-package:FOREIGN
nothing missing|dpkg coreutils|0|
EOF
[ "$fail" = 0 ] && echo "ok"
exit $fail
