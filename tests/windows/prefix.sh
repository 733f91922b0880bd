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
. "$(dirname "$0")/../support/wine.sh"
make_wine_prefix "$dir" "$dir.log" || {
    echo "harness: wineboot failed: $(tail -5 "$dir.log")"
    exit 1
}
echo "prefix ready: $dir"
