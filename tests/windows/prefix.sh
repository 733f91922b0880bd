#!/bin/sh
# Makes a fresh Wine prefix at DIR for the tests of this run: 32-bit, no
# Mono or Gecko (nothing to download), no sound drivers. The tests copy it.
#   prefix.sh DIR
set -u
dir=${1:?usage: prefix.sh DIR}
command -v wine >/dev/null || {
    echo "harness: no wine here; tools/install-deps.sh installs it"
    exit 1
}
rm -rf "$dir"
mkdir -p "$dir"
. "$(dirname "$0")/wine-env.sh"
export WINEPREFIX="$dir"
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >"$dir.log" 2>&1
rc=$?
wineserver -w
[ "$rc" -eq 0 ] && [ -f "$dir/system.reg" ] || {
    echo "harness: wineboot failed ($rc): $(tail -5 "$dir.log")"
    exit 1
}
echo "prefix ready: $dir"
