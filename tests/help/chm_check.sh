#!/bin/bash
# The Compiled HTML Help file the build makes, read back with libchm's
# extract_chmLib and Free Pascal's chmls: it holds exactly the pages, the
# contents and the project settings the help text gives (one page per topic,
# named by its context number, titled as the topic; the contents topic the
# default page; every link leading to a page of the file), and the same text
# compiled again in another folder, at another time and in another time
# zone, makes the same bytes.
# Usage: chm_check.sh CHM SOURCE.txt HLPGEN CHMSETTLE
set -u
chm=$1
source=$2
hlpgen=$3
chmsettle=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}
for tool in extract_chmLib chmls chmcmd iconv; do
    command -v "$tool" >/dev/null || {
        echo "FAIL (harness): $tool is not installed (tools/install-deps.sh installs it)"
        exit 1
    }
done
[ -s "$chm" ] || {
    echo "FAIL: no help file at $chm"
    exit 1
}
name=$(basename "$chm" .chm)

extract_chmLib "$chm" "$work/out" >"$work/extract.log" 2>&1 || fail "extract_chmLib cannot read the file: $(tail -3 "$work/extract.log")"
mkdir "$work/gen"
"$hlpgen" --html "$source" "$work/gen" "$name" || {
    echo "FAIL (harness): hlpgen --html failed"
    exit 1
}

# The pages and the contents in the file are the generated ones, and
# there is no other page.
for f in "$work"/gen/*.htm "$work/gen/$name.hhc"; do
    cmp -s "$f" "$work/out/$(basename "$f")" || fail "$(basename "$f") in the file is not the one generated"
done
have=$(cd "$work/out" && ls -- *.htm | sort | paste -sd' ')
want=$(cd "$work/gen" && ls -- *.htm | sort | paste -sd' ')
[ "$have" = "$want" ] || fail "the file holds the pages '$have', not '$want'"

# Read from the help text itself: each topic a page N.htm titled by the
# topic, in the contents in the order of the text.
order=""
while IFS= read -r line; do
    n=$(printf %s "$line" | sed -n 's/^@topic \([0-9]*\) .*/\1/p')
    title=$(printf %s "$line" | sed -n 's/^@topic [0-9]* //p' | iconv -f UTF-8 -t WINDOWS-1252)
    page="$work/out/$n.htm"
    [ -f "$page" ] || {
        fail "no page for topic $n"
        continue
    }
    grep -qF "<title>$title</title>" "$page" || fail "$n.htm is not titled '$title'"
    grep -qF "<h1>$title</h1>" "$page" || fail "$n.htm has not the heading '$title'"
    order="$order $n.htm"
done < <(grep '^@topic ' "$source")
toc=$(grep -o 'name="Local" value="[^"]*"' "$work/out/$name.hhc" | sed 's/.*value="\(.*\)"/\1/' | paste -sd' ')
[ "$toc" = "${order# }" ] || fail "the contents list '$toc', not '${order# }'"
first=${order# }
first=${first%% *}

# Every link leads to a page of the file.
for target in $(cat "$work"/out/*.htm | grep -o 'href="[^"]*"' | sed 's/href="\(.*\)"/\1/' | sort -u); do
    [ -f "$work/out/$target" ] || fail "a link leads to $target, which the file lacks"
done

# The settings the viewer opens the file with.
chmls printsystem "$chm" >"$work/system.txt" 2>/dev/null
file_title=$(sed -n 's/^@title //p' "$source" | iconv -f UTF-8 -t WINDOWS-1252)
grep -q "Title from \[options\] *:$file_title *$" "$work/system.txt" || fail "the file's title is not '$file_title'"
grep -q "Default topic from \[options\] *:$first *$" "$work/system.txt" || fail "the default page is not $first"
grep -q "Contents file from \[options\] *:$name.hhc *$" "$work/system.txt" || fail "the contents file is not $name.hhc"
grep -q "Timestamp (32-bit?) *:0 " "$work/system.txt" || fail "the file carries the time it was made"
chmls printwindows "$chm" >"$work/windows.txt" 2>/dev/null
grep -q "Title Bar Text *: $file_title " "$work/windows.txt" || fail "the viewer's window is not titled '$file_title'"

# Compiled again elsewhere, later, in another time zone: the same bytes.
again="$work/Ärger & Söhne/$name"
mkdir -p "$again"
"$hlpgen" --html "$source" "$again" "$name" || exit 1
sleep 1.1
(cd "$again" && TZ=Pacific/Kiritimati chmcmd --no-html-scan "$name.hhp" >"$work/chmcmd.log" 2>&1) || {
    echo "FAIL (harness): chmcmd failed: $(tail -3 "$work/chmcmd.log")"
    exit 1
}
"$chmsettle" "$again/$name.chm" "$work/again.chm" || fail "chmsettle failed"
cmp -s "$chm" "$work/again.chm" || fail "the same text compiled again makes another file"

[ "$failed" = 0 ] && echo "ok"
exit "$failed"
