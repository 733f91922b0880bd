#!/bin/bash
# Builds the Debian package with CPack into WORK_DIR.
# Usage: make-deb.sh BUILD_DIR WORK_DIR
set -u
build=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log"
    exit 1
}
ls "$work"/tempix_*.deb
