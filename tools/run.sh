#!/bin/sh
# Installs what is missing, builds Tempix and starts it.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh build
# Configured once, for this checkout and these options; after that the
# build runs cmake again by itself whenever a CMake file changed.
cache=build/CMakeCache.txt
if ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$(pwd -P)" "$cache" 2>/dev/null ||
    ! grep -qx 'TPX_TESTS:BOOL=OFF' "$cache" || ! grep -qx 'TPX_BENCH:BOOL=OFF' "$cache" ||
    { [ ! -f build/Makefile ] && [ ! -f build/build.ninja ]; }; then
    cmake -S . -B build -DTPX_TESTS=OFF -DTPX_BENCH=OFF
fi
cmake --build build -j"$(nproc)"
exec ./build/tempix "$@"
