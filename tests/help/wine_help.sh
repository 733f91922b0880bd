#!/bin/bash
# The help file the build makes, in the platform's own help viewer: Wine's
# winhlp32 in a private X server, with a fresh Wine prefix of the test's own
# (no network, nothing of the user's). It must open the file (title from
# |SYSTEM, no "ERROR" box), WinHelpA(HELP_CONTENTS) must show the contents
# topic, and each context number its own topic: context 1 (the contents
# topic's number) looks exactly like the contents, the other numbers each
# different. (The viewer's window shows no topic title, and its Copy puts
# nothing on the clipboard: pictures of the window are what can be compared.)
# Usage: wine_help.sh HELPFILE HELPCALL_EXE
set -u
help=$1
helpcall=$2
. "$(dirname "$0")/../support/xvfb.sh"
. "$(dirname "$0")/../support/wine.sh"

for tool in wine wineboot wineserver xdotool import; do
    command -v "$tool" >/dev/null ||
        fail "harness: $tool is not installed (tools/install-deps.sh help installs it)"
done
[ -s "$help" ] || fail "harness: no help file at $help"
[ -s "$helpcall" ] || fail "harness: no helpcall.exe at $helpcall"

start_xvfb 1024 768
trap stop_wine EXIT INT TERM
make_wine_prefix "$TEST_DIR/wine prefix" "$TEST_DIR/wineboot.log" ||
    fail "harness: wineboot failed: $(tail -5 "$TEST_DIR/wineboot.log")"

# The file and the caller in a folder whose name has umlauts.
dir="$TEST_DIR/Hilfe für Jürgen"
mkdir -p "$dir"
cp "$help" "$dir/tempix_pd.hlp"
cp "$helpcall" "$dir/helpcall.exe"
winpath="Z:$(printf %s "$dir/tempix_pd.hlp" | tr / '\\')"

# The viewer's windows by their names, in English and in German (the test
# runs in both locales): its main window, and the box it shows when it
# cannot read a file.
help_names='^(Wine Help|Wine-Hilfe)$|^Tempix-Hilfe'
error_names='^(ERROR|FEHLER)$'
shown() {
    xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done
}
no_error_box() {
    if shown | grep -Eq "$error_names"; then
        fail "$1: the viewer cannot read the file (it shows its error box)"
    fi
}
# Waits for the help window, alone on the screen; sets $found to its id.
help_window() {
    local w=""
    for _ in $(seq 160); do
        no_error_box "$1"
        w=$(xdotool search --onlyvisible --name "$help_names" 2>/dev/null | head -n 1)
        [ -n "$w" ] && break
        sleep 0.25
    done
    [ -n "$w" ] || fail "$1: no help window; shown: $(shown | tr '\n' '|')"
    sleep 0.5
    no_error_box "$1"
    [ "$(shown | wc -l)" = 1 ] || fail "$1: more than the help window: $(shown | tr '\n' '|')"
    found=$w
}

# The window's picture, once it stands still; prints its checksum.
picture() {
    local last="" now
    for _ in $(seq 40); do
        sleep 0.25
        now=$(import -window "$1" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1)
        [ -n "$last" ] && [ "$now" = "$last" ] && {
            echo "$now"
            return 0
        }
        last=$now
    done
    fail "harness: the help window did not stand still"
}

# 1. The viewer opens the file by name: its title is the file's.
wine winhlp32 "$winpath" >"$TEST_DIR/winhlp32.log" 2>&1 &
CLEANUP_PIDS="$CLEANUP_PIDS $!"
help_window "winhlp32 $winpath"
wid=$found
name=$(xdotool getwindowname "$wid")
case "$name" in
Tempix-Hilfe*) ;;
*) fail "winhlp32 shows '$name', not the file's title 'Tempix-Hilfe'" ;;
esac
wineserver -k
sleep 0.5

# 2. The calls the program makes.
call() { # call contents | call context N
    local what=$1
    shift
    (cd "$dir" && timeout 60 wine ./helpcall.exe "$what" "$winpath" "$@" 2>>"$TEST_DIR/helpcall.log")
}
call contents || fail "WinHelpA(HELP_CONTENTS) returned FALSE"
help_window "HELP_CONTENTS"
wid=$found

declare -A seen
for n in 10 20 60 contents 1; do
    if [ "$n" = contents ]; then
        call contents || fail "WinHelpA(HELP_CONTENTS) returned FALSE the second time"
    else
        call context "$n" || fail "WinHelpA(HELP_CONTEXT, $n) returned FALSE"
    fi
    help_window "HELP_CONTEXT $n"
    [ "$found" = "$wid" ] || fail "HELP_CONTEXT $n: not the same help window"
    seen[$n]=$(picture "$wid")
done
# (Now with "Back" enabled, as after the jumps before it.)
[ "${seen[1]}" = "${seen[contents]}" ] || fail "HELP_CONTEXT 1, the contents topic's number, does not show the contents"
for n in 10 20 60; do
    [ "${seen[$n]}" != "${seen[contents]}" ] || fail "HELP_CONTEXT $n shows the contents"
done
if [ "${seen[10]}" = "${seen[20]}" ] || [ "${seen[20]}" = "${seen[60]}" ] || [ "${seen[10]}" = "${seen[60]}" ]; then
    fail "two context numbers show the same topic"
fi
echo "ok"
