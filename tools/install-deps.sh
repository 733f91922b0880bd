#!/bin/sh
# Installs the Debian packages listed under tools/deps/ that are missing.
# Usage: tools/install-deps.sh [LIST...]   (default: every list)
set -e
here=$(cd "$(dirname "$0")" && pwd)
lists=""
if [ $# -eq 0 ]; then
    lists="$here"/deps/*.txt
else
    for l in "$@"; do lists="$lists $here/deps/$l.txt"; done
fi
# shellcheck disable=SC2086
pkgs=$(cat $lists | sed 's/#.*//' | tr -s ' \t' '\n\n' | grep -v '^$' | sort -u)
# One look at dpkg's database: the installed packages by name and by
# name:architecture.
installed=$(dpkg-query -W -f='${db:Status-Status} ${Package} ${Package}:${Architecture}\n' 2>/dev/null |
    awk '$1 == "installed" { print $2; print $3 }')
missing=$({
    echo "$installed"
    echo "--"
    echo "$pkgs"
} | awk '$0 == "--" { want = 1; next } !want { have[$0] = 1; next } !have[$0] { printf " %s", $0 }')
[ -z "$missing" ] && exit 0
# A package named NAME:ARCH needs ARCH among dpkg's architectures.
archs=""
for arch in $(echo "$missing" | tr ' ' '\n' | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        archs="$archs $arch"
    fi
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        # Neither root nor sudo: say what root has to install.
        echo "Missing Debian packages:$missing" >&2
        echo "Install them as root, then run this again:" >&2
        for arch in $archs; do echo "  dpkg --add-architecture $arch" >&2; done
        # A container's image comes without package lists.
        echo "  apt-get update" >&2
        echo "  apt-get install$missing" >&2
        exit 1
    fi
    SUDO=sudo
fi
echo "Installing:$missing"
for arch in $archs; do
    $SUDO dpkg --add-architecture "$arch"
done
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
