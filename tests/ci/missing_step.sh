#!/bin/sh
# .ci/run in a copy of the tree that lacks one step's script: it must fail,
# and say which.
# Usage: missing_step.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
rm -rf "$work"
for gone in tools/windows/build.sh tests/help/fuzz/run.sh tools/package/check.sh; do
    rm -rf "$work"
    mkdir -p "$work/.ci"
    cp "$src/.ci/run" "$work/.ci/run"
    for s in tools/check-format.sh tools/test.sh tests/audio/fuzz/run.sh tests/help/fuzz/run.sh \
        tools/windows/build.sh tools/package/check.sh; do
        mkdir -p "$work/$(dirname "$s")"
        printf '#!/bin/sh\nexit 0\n' >"$work/$s"
        chmod +x "$work/$s"
    done
    if ! "$work/.ci/run" --steps >/dev/null 2>&1; then
        echo "FAIL - .ci/run --steps fails with every script there"
        exit 1
    fi
    rm "$work/$gone"
    if out=$("$work/.ci/run" --steps 2>&1); then
        echo "FAIL - .ci/run goes on without $gone"
        exit 1
    fi
    case "$out" in
    *"$gone is missing"*) echo "ok   - without $gone, .ci/run fails: $out" ;;
    *)
        echo "FAIL - .ci/run fails without $gone but does not name it: $out"
        exit 1
        ;;
    esac
done
rm -rf "$work"
