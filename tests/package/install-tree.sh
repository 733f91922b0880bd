#!/bin/bash
# cmake --install lays out the program, its help, the launcher, the desktop
# entry and the icons.
# Usage: install-tree.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -u
build=$1 src=$2 work=$3
. "$src/tests/package/lib.sh"
rm -rf "$work" && mkdir -p "$work"
cmake --install "$build" --prefix "$work/root" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    exit 1
}
check_tree "$work/root" "$src"
summary
