#!/bin/sh
# Installs what is missing, builds Tempix and starts it.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh build
cmake -S . -B build -DTPX_TESTS=OFF -DTPX_BENCH=OFF
cmake --build build -j"$(nproc)"
exec ./build/tempix "$@"
