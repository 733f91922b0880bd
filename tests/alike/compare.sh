#!/bin/bash
# Runs one input script against the Linux build in Xvfb and against the
# Windows build under Wine and compares the title, the edit text and the
# edit box's selection after every step. A difference fails the test unless
# the table "Known differences of Wine from Windows" in platform/README.md
# lists it (script and step).
#   compare.sh LINUX_RUNNER WINE_PREFIX WIN_BUILD SCRIPT README
set -u
runner=$1
prefix=$2
winbuild=$3
script=$4
readme=$5
here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$script" .txt)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

# The Linux side, in an Xvfb of its own (in a subshell, which ends it).
(
    . "$here/../support/xvfb.sh"
    start_xvfb 1024 768
    timeout 300 "$runner" "$script" >"$work/linux" 2>"$work/linux.err"
    echo $? >"$work/linux.rc"
) &
linux_pid=$!
"$here/../windows/run.sh" "$prefix" "$winbuild" run "$script" "$work/wine" >"$work/wine.log" 2>&1
wine_rc=$?
wait "$linux_pid"
linux_rc=$(cat "$work/linux.rc" 2>/dev/null || echo missing)

case $linux_rc in
0 | 2 | 124 | missing) ;;
*)
    echo "FAIL: the Linux build ended with status $linux_rc (a crash or a signal):"
    cat "$work/linux" "$work/linux.err"
    exit 1
    ;;
esac
[ "$linux_rc" = 0 ] || {
    echo "FAIL (harness): the Linux runner could not do its part (status $linux_rc):"
    cat "$work/linux" "$work/linux.err"
    exit 1
}
[ "$wine_rc" = 0 ] || {
    echo "FAIL (harness): the Windows side could not do its part (status $wine_rc):"
    cat "$work/wine.log" "$work/wine"
    exit 1
}

# Known differences: "| script | steps | ..." rows of the README's table.
known=$(awk -v s="$name" '
    /^## / { inside = ($0 ~ /^## Known differences of Wine from Windows/) }
    inside && /^\|/ {
        n = split($0, cell, "|")
        gsub(/[` ]/, "", cell[2])
        if (cell[2] == s) { gsub(/ /, "", cell[3]); print cell[3] }
    }' "$readme" | tr ',' '\n' | grep -E '^[0-9]+$' | sort -un | tr '\n' ' ')

steps=$(wc -l <"$work/linux")
wsteps=$(wc -l <"$work/wine")
differ=0
listed=0
printf '%-4s %-22s %-40s %s\n' step input "Linux: title | edit | selection | focus" "Wine"
while IFS= read -r l && IFS= read -r w <&3; do
    n=${l%%$'\t'*}
    step=$(printf '%s' "$l" | cut -f2)
    lview=$(printf '%s' "$l" | cut -f3- | sed 's/ - Tempix 0\.99p//; s/\t/ | /g')
    wview=$(printf '%s' "$w" | cut -f3- | sed 's/ - Tempix 0\.99p//; s/\t/ | /g')
    if [ "$lview" = "$wview" ]; then
        printf '%-4s %-22s %s\n' "$n" "$step" "$lview"
    elif [[ " $known " == *" $n "* ]]; then
        printf '%-4s %-22s %-40s %s   (known difference of Wine)\n' "$n" "$step" "$lview" "$wview"
        listed=$((listed + 1))
    else
        printf '%-4s %-22s %-40s %s   <-- DIFFERENT\n' "$n" "$step" "$lview" "$wview"
        differ=$((differ + 1))
    fi
done <"$work/linux" 3< <(tr -d '\r' <"$work/wine")

if [ "$steps" != "$wsteps" ]; then
    echo "FAIL: the Linux build went through $steps steps, the Windows build $wsteps"
    exit 1
fi
if [ "$differ" -gt 0 ]; then
    echo "FAIL: $differ steps show something else in the two builds; mend the layer, or list a difference of Wine from Windows in platform/README.md"
    exit 1
fi
echo "ok: $steps steps alike ($listed known differences of Wine)"
