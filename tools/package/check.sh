#!/bin/bash
# Builds the Linux program and its Debian package, runs the package tests
# (install tree, package contents and dependencies, the program unpacked into
# a scratch root and started from its desktop entry in Xvfb, and the three
# validators: lintian with no error or warning, appstreamcli validate
# --strict, desktop-file-validate), and, as root,
# installs the package on this machine with apt, runs it from the installed
# desktop entry, and removes it again.
# Usage: tools/package/check.sh [BUILD_DIR]     (default: build-pkg)
#   TPX_SYSTEM_INSTALL=0 leaves this machine's packages alone.
set -eu
src=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$src/build-pkg}

sh "$src/tools/install-deps.sh" build test package
cmake -S "$src" -B "$build" -DTPX_WERROR=ON
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" -R '^package\.' --output-on-failure

[ "${TPX_SYSTEM_INSTALL:-1}" = 1 ] || exit 0
if [ "$(id -u)" != 0 ]; then
    echo "not root: the package is not installed on this machine"
    exit 0
fi

deb=$(ls "$build"/tests/package/deb/tempix_*.deb | head -n1)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$src/tests/package/lib.sh"

if dpkg-query -W -f='${Status}' tempix 2>/dev/null | grep -q 'install ok installed'; then
    echo "tempix is installed already; it is replaced and removed afterwards"
fi
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb"
set +e
check_tree /usr "$src"
check "the installed AppStream metadata is valid" \
    "$(appstreamcli validate --strict --no-net --explain /usr/share/metainfo/org.example.tempix.metainfo.xml 2>&1)" \
    appstreamcli validate --strict --no-net /usr/share/metainfo/org.example.tempix.metainfo.xml
check_run /usr /usr/share/applications/tempix.desktop "$work" "$src"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tempix
check "the package removes cleanly" "left: $(ls -d /usr/lib/tempix /usr/bin/tempix 2>/dev/null)" \
    test ! -e /usr/lib/tempix -a ! -L /usr/bin/tempix
summary
