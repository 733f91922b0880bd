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
missing=""
for p in $pkgs; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "Installing:$missing"
# A package named NAME:ARCH needs ARCH among dpkg's architectures.
for arch in $(echo "$missing" | tr ' ' '\n' | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
    if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        $SUDO dpkg --add-architecture "$arch"
    fi
done
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
