#!/bin/sh
# Start-up and tempo-change benchmarks of the dialog, each against a bare Qt
# window in the same run. Usage: bench/ui/run.sh BUILD_DIR [RUNS]
set -eu
build=$(cd "$1" && pwd)
runs=${2:-20}
. "$(dirname "$0")/../../tests/support/xvfb.sh"
start_xvfb 1024 768
"$build/bench/ui/startup_bench" "$build/tempix" "$build/bench/ui/bare_window" "$runs"
"$build/bench/ui/tempo_bench" 2>/dev/null
