#!/bin/sh
# Installs what is missing, builds Tempix with its tests and runs them all.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
# Qt makes a runtime folder in /tmp for a session that has none (a root
# shell, a container): the tests get one of this run's own.
own_runtime=""
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
    own_runtime=$XDG_RUNTIME_DIR
fi
# At the end: that folder, and JACK's metadata store, which the JACK clients
# of the tests leave in /dev/shm, unless a JACK server of the user runs.
finish() {
    [ -n "$own_runtime" ] && rm -rf "$own_runtime"
    pgrep -u "$(id -u)" -x 'jackd|jackdbus' >/dev/null 2>&1 || rm -rf "/dev/shm/jack_db-$(id -u)"
}
trap finish EXIT
cmake -S . -B build-test -DTPX_WERROR=ON -DTPX_TESTS=ON
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
