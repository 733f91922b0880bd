#!/bin/sh
# Installs what is missing, builds Tempix with its tests and runs them all.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
# Qt makes a runtime folder in /tmp for a session that has none (a root
# shell, a container): the tests get one of this run's own.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi
cmake -S . -B build-test -DTPX_WERROR=ON -DTPX_TESTS=ON
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
