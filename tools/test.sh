#!/bin/sh
# Installs what is missing, builds Tempix with its tests and runs them all.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake -S . -B build-test -DTPX_WERROR=ON -DTPX_TESTS=ON
cmake --build build-test -j"$(nproc)"
ctest --test-dir build-test --output-on-failure -j"$(nproc)" --timeout 300
