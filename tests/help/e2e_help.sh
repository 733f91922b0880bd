#!/bin/bash
# F1 in the real program in a real X server: the program and its help file
# copied into folders named in other scripts find each other, under a German
# UTF-8 locale and under the C locale; a missing or malformed help file, and
# a program path too long for the program's buffer (with a help file where
# the cut path would lead), show the "not found" box; a '\' in the
# program's file name is no separator, and a path of more bytes than the
# buffer holds characters still finds its help; nothing is printed on
# stderr in any of these.
# Usage: e2e_help.sh TEMPIX_BINARY HELP_FILE
set -u
bin="$1"
help="$2"
. "$(dirname "$0")/../support/xvfb.sh"

start_xvfb 1024 768

# A German UTF-8 locale of our own, whatever the machine has installed.
mkdir "$TEST_DIR/locale"
localedef -i de_DE -f UTF-8 "$TEST_DIR/locale/de_DE.UTF-8" 2>"$TEST_DIR/localedef.log" ||
    fail "cannot make de_DE.UTF-8: $(cat "$TEST_DIR/localedef.log")"
GERMAN="LOCPATH=$TEST_DIR/locale LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8"
C="LANG=C LC_ALL=C"

# Starts the program at $1 under the locale settings $2, presses F1, and
# checks that a window titled $3 appears; ends the program and checks that
# it printed nothing.
f1_shows() {
    local program=$1 locale=$2 expect=$3 what=$4
    # shellcheck disable=SC2086
    start_tempix "$program" $locale
    xdotool windowfocus --sync "$wid" key F1
    local shown
    shown=$(find_window "^$expect\$")
    [ -n "$shown" ] || fail "$what: no window '$expect' after F1"
    if [ "$expect" = "Hilfe aufrufen" ]; then
        xdotool windowfocus --sync "$shown" key Return
    fi
    [ -n "$(xdotool search --name '^Tempix-Hilfe$' 2>/dev/null)" ] && [ "$expect" != "Tempix-Hilfe" ] &&
        fail "$what: a help window opened"
    xdotool windowfocus --sync "$wid" key alt+F4
    wait_exit "$app" || fail "$what: exit code $?"
    [ -s "$TEST_DIR/stderr" ] && fail "$what: printed on stderr: $(cat "$TEST_DIR/stderr")"
    return 0
}

# Program and help in a folder of that name, run in both locales.
for name in "jürgen" "Ärger & Söhne" "Москва" "音楽"; do
    dir="$TEST_DIR/$name"
    mkdir "$dir"
    cp "$bin" "$dir/tempix"
    cp "$help" "$dir/tempix_pd.hlp"
    f1_shows "$dir/tempix" "$GERMAN" "Tempix-Hilfe" "$name, de_DE.UTF-8"
    f1_shows "$dir/tempix" "$C" "Tempix-Hilfe" "$name, C"
done

# No help file, then one that is not a help file: the box, and stderr quiet.
dir="$TEST_DIR/ohne Hilfe"
mkdir "$dir"
cp "$bin" "$dir/tempix"
f1_shows "$dir/tempix" "$GERMAN" "Hilfe aufrufen" "missing help file"
printf 'TPXHELP 1 UTF-8\n@topic 1 T\n[[9|kaputt]]\n\033]0;Titel\007\n' >"$dir/tempix_pd.hlp"
f1_shows "$dir/tempix" "$GERMAN" "Hilfe aufrufen" "malformed help file"
head -c 5000 "$help" >"$dir/tempix_pd.hlp"
f1_shows "$dir/tempix" "$GERMAN" "Hilfe aufrufen" "help file cut short"

# A '\' in the program's own file name or in a folder's name is part of the
# name on Linux, never a separator.
dir="$TEST_DIR/mit\\Strich"
mkdir "$dir"
cp "$bin" "$dir/temp\\ix"
cp "$help" "$dir/tempix_pd.hlp"
f1_shows "$dir/temp\\ix" "$C" "Tempix-Hilfe" "a program named temp\\ix"
rm "$dir/tempix_pd.hlp"
cp "$help" "$dir/temp\\tempix_pd.hlp" # where the '\' taken for a separator leads
f1_shows "$dir/temp\\ix" "$C" "Hilfe aufrufen" "a program named temp\\ix without its help file"

# The program holds a path of 511 UTF-16 characters: one of more bytes but
# fewer characters (Cyrillic, two bytes each) reaches its help.
units() { printf %s "$1" | iconv -f UTF-8 -t UTF-16LE | wc -c | awk '{ print $1 / 2 }'; }
dir="$TEST_DIR/kyrillisch"
while [ "$(units "$dir/Москва-Москва/tempix")" -lt 480 ]; do
    dir="$dir/Москва-Москва"
done
mkdir -p "$dir"
cp "$bin" "$dir/tempix"
cp "$help" "$dir/tempix_pd.hlp"
[ "$(printf %s "$dir/tempix" | wc -c)" -gt 600 ] || fail "the Cyrillic path is only $(printf %s "$dir/tempix" | wc -c) bytes"
f1_shows "$dir/tempix" "$GERMAN" "Tempix-Hilfe" "program path of $(units "$dir/tempix") characters in $(printf %s "$dir/tempix" | wc -c) bytes"

# A program path of 512 characters or more: the cut path would end in one
# of the folders on the way, where a help file waits that is not the
# program's; the program goes without its path and says help is not found.
dir="$TEST_DIR/lang"
while [ "$(units "$dir/tempix")" -lt 540 ]; do
    dir="$dir/Verzeichnis-äöü-Москва"
    mkdir -p "$dir"
    cp "$help" "$dir/tempix_pd.hlp"
done
cp "$bin" "$dir/tempix"
rm "$dir/tempix_pd.hlp"
f1_shows "$dir/tempix" "$GERMAN" "Hilfe aufrufen" "program path of $(units "$dir/tempix") characters"
echo "ok"
