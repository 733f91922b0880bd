#!/bin/bash
# Debian's and the desktop's own validators on the package: lintian reports
# no error and no warning; the AppStream metadata passes appstreamcli in its
# strict mode, alone and together with the desktop entry and icons of the
# unpacked tree (offline: no URL is fetched); the desktop entry passes
# desktop-file-validate.
# Usage: validate.sh DEB_DIR WORK_DIR
set -u
debdir=$1 work=$2
. "$(dirname "$0")/lib.sh"
rm -rf "$work" && mkdir -p "$work"
deb=$(ls "$debdir"/tempix_*.deb 2>/dev/null | head -n1)
[ -n "$deb" ] || {
    echo "no package in $debdir"
    exit 1
}
for tool in lintian appstreamcli desktop-file-validate; do
    command -v "$tool" >/dev/null || {
        echo "harness: $tool is missing (tools/deps/package.txt)"
        exit 1
    }
done

# Errors and warnings fail; the info tags are shown. Its temporary files
# (which it leaves behind) go to the work folder.
mkdir -p "$work/tmp"
TMPDIR="$work/tmp" lintian --no-cfg --display-info --fail-on error,warning "$deb" >"$work/lintian" 2>&1
rc=$?
grep -v 'running with root privileges' "$work/lintian"
check "lintian reports no error and no warning" "$(grep -E '^[EW]: ' "$work/lintian" | tr '\n' ';')" test "$rc" = 0

dpkg -x "$deb" "$work/root"
metainfo=$(ls "$work"/root/usr/share/metainfo/*.metainfo.xml 2>/dev/null | head -n1)
check "the package has AppStream metadata" "none in /usr/share/metainfo" test -n "$metainfo"
if [ -n "$metainfo" ]; then
    check "appstreamcli validate --strict passes" "$(appstreamcli validate --strict --no-net --explain "$metainfo" 2>&1)" \
        appstreamcli validate --strict --no-net "$metainfo"
    check "appstreamcli validate-tree --strict passes" \
        "$(appstreamcli validate-tree --strict --no-net --explain "$work/root" 2>&1)" \
        appstreamcli validate-tree --strict --no-net "$work/root"
fi
entry=$work/root/usr/share/applications/tempix.desktop
check "desktop-file-validate passes" "$(desktop-file-validate "$entry" 2>&1)" \
    test -f "$entry" -a -z "$(desktop-file-validate "$entry" 2>&1)"
summary
