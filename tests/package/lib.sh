# Checks of an installed Tempix, shared by the package tests and
# tools/package/check.sh. Source it from bash.

. "$(dirname "${BASH_SOURCE[0]}")/../../tools/lib/report.sh"
# check WHAT DETAIL COMMAND...: passes when COMMAND succeeds.
check() {
    local what=$1 detail=$2
    shift 2
    if "$@"; then ok "$what"; else fail "$what: $detail"; fi
}

# The help files the source ships, by name: two compiled from each
# res/help/NAME.txt, NAME.hlp (Windows Help) and NAME.chm (Compiled HTML
# Help).
help_files() {
    local f
    for f in "$1"/res/help/*.txt; do
        [ -f "$f" ] && basename "${f%.txt}.hlp" && basename "${f%.txt}.chm"
    done
    return 0
}

# Width and height of a PNG file, "WxH".
png_size() {
    [ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || return 1
    local w h
    read -r w h < <(od -An --endian=big -tu4 -j16 -N8 "$1") || return 1
    echo "${w}x$h"
}

# has_lines FILE LINE...: FILE has each LINE, whole.
has_lines() {
    local file=$1 line
    shift
    for line in "$@"; do
        grep -qxF -- "$line" "$file" 2>/dev/null || return 1
    done
}

# The command of the Exec line of a desktop entry, field codes dropped.
desktop_exec() {
    sed -n 's/^Exec=//p' "$1" | head -n1 | sed -e 's/ *%[fFuUdDnNickvm]//g'
}

# check_tree PREFIX SOURCE_DIR: the layout of an install under PREFIX.
check_tree() {
    local p=$1 src=$2 name
    local prog=$p/lib/tempix/tempix
    check "the program is lib/tempix/tempix" "missing or not an ELF executable" \
        test -x "$prog" -a "$(head -c 4 "$prog" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 7f454c46
    for name in $(help_files "$src"); do
        case $name in
        *.chm)
            check "$name lies beside the program, a Compiled HTML Help file" "missing or not a help file" \
                test "$(head -c 4 "$p/lib/tempix/$name" 2>/dev/null)" = ITSF
            ;;
        *)
            check "$name lies beside the program, a Windows Help file" "missing or not a help file" \
                test "$(head -c 4 "$p/lib/tempix/$name" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 3f5f0300
            ;;
        esac
    done
    [ -n "$(help_files "$src")" ] || echo "note: no help file in res/ yet, none is installed"
    check "bin/tempix leads to lib/tempix/tempix" "$(ls -l "$p/bin/tempix" 2>&1)" \
        test -L "$p/bin/tempix" -a "$(readlink -f "$p/bin/tempix")" = "$(readlink -f "$prog")"

    local entry=$p/share/applications/tempix.desktop
    check "the desktop entry is valid" "$(desktop-file-validate "$entry" 2>&1)" desktop-file-validate "$entry"
    check "the desktop entry has English texts and the German ones" \
        "$(grep -E '^(Name|GenericName|Comment)' "$entry" 2>&1 | tr '\n' ';')" \
        has_lines "$entry" 'Name=Tempix' 'GenericName=Tempo Calculator' 'GenericName[de]=Tempo-Rechner' \
        'Comment=Delay times and metronome click for a tempo' 'Comment[de]=Delay-Zeiten und Metronom-Klick zum Tempo'
    local metainfo=$p/share/metainfo/org.example.tempix.metainfo.xml
    check "the AppStream metadata launches this desktop entry" "$(grep launchable "$metainfo" 2>&1)" \
        grep -qF '<launchable type="desktop-id">tempix.desktop</launchable>' "$metainfo"
    check "the copyright file states the licence" "$(head -n 3 "$p/share/doc/tempix/copyright" 2>&1)" \
        grep -qx 'License: Expat' "$p/share/doc/tempix/copyright"
    # The manual page, as man shows it in English and in German.
    local page lang words
    for page in "man1|takes no options" "de/man1|kennt keine Optionen"; do
        lang=${page%%|*} words=${page#*|}
        check "the manual page $lang/tempix.1 says it $words" \
            "$(MANWIDTH=80 man -l "$p/share/man/$lang/tempix.1.gz" 2>&1 | grep -A2 -E 'OPTION')" \
            grep -qF "$words" <<<"$(MANWIDTH=80 man -l "$p/share/man/$lang/tempix.1.gz" 2>/dev/null | tr -s " ")"
    done
    local cmd
    cmd=$(desktop_exec "$entry" 2>/dev/null)
    check "the Exec line runs the launcher" "Exec command '$cmd'" \
        test "$(PATH=$p/bin command -v "${cmd%% *}")" = "$p/bin/tempix"
    local icon size
    icon=$(sed -n 's/^Icon=//p' "$entry" 2>/dev/null)
    for size in 16 32 48; do
        local png=$p/share/icons/hicolor/${size}x$size/apps/$icon.png
        check "the ${size} px icon is in the hicolor theme" "$png: $(png_size "$png" 2>&1 || echo 'no PNG')" \
            test "$(png_size "$png" 2>/dev/null)" = "${size}x$size"
    done
}

# --- running it in X ---------------------------------------------------------

# start_x WORK_DIR: starts a private Xvfb and exports DISPLAY. With -noreset
# the server stays as it is when its last client goes: xdotool polls it with
# a connection of its own every 0.1 s, and a server reset between two polls
# would meet the program while it connects.
xvfb_pid=""
start_x() {
    local fd_file=$1/display
    rm -f "$fd_file"
    Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp -nolisten unix -noreset 5>"$fd_file" >/dev/null 2>&1 &
    xvfb_pid=$!
    local i
    for ((i = 0; i < 100; i++)); do
        if [ -s "$fd_file" ]; then
            DISPLAY=:$(head -n1 "$fd_file")
            export DISPLAY
            return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "Xvfb did not start"
    return 1
}
stop_x() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
}

# run_entry PREFIX ENTRY LOG: runs the Exec line of the desktop entry with
# PREFIX/bin first on the path; sets app_pid.
app_pid=""
run_entry() {
    local p=$1 entry=$2 log=$3 cmd
    cmd=$(desktop_exec "$entry")
    PATH="$p/bin:$PATH" setsid sh -c "exec $cmd" >"$log" 2>&1 </dev/null &
    app_pid=$!
}
stop_app() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null
    app_pid=""
}

# wait_window TITLE SECONDS: prints the id of the visible window of exactly
# that title once it is there.
wait_window() {
    local title=$1 i id
    for ((i = 0; i < $2 * 10; i++)); do
        for id in $(xdotool search --onlyvisible --name "$title" 2>/dev/null); do
            if [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$title" ]; then
                echo "$id"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# new_window_after KNOWN_IDS SECONDS: prints the title of the first visible,
# named window that is not among KNOWN_IDS.
new_window_after() {
    local known=" $1 " i id name
    for ((i = 0; i < $2 * 10; i++)); do
        for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
            case "$known" in *" $id "*) continue ;; esac
            name=$(xdotool getwindowname "$id" 2>/dev/null)
            if [ -n "$name" ]; then
                echo "$name"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# check_run PREFIX ENTRY WORK_DIR SOURCE_DIR [aside]: in Xvfb, the desktop
# entry's Exec line opens the main window, and F1 there opens the help beside
# the program. With "aside" (a scratch tree only) the help file is then put
# aside for a while, and F1 must bring the program's message instead.
check_run() {
    local p=$1 entry=$2 work=$3 src=$4 aside=${5:-} title="120 BPM - Tempix 0.99p" win
    mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
    export XDG_RUNTIME_DIR=$work/xdg
    start_x "$work" || {
        fail "Xvfb runs"
        return
    }
    run_entry "$p" "$entry" "$work/app.log"
    if win=$(wait_window "$title" 20); then
        ok "the Exec line opens the window '$title'"
    else
        fail "the Exec line opens the window '$title': none after 20 s; log: $(head -c 2000 "$work/app.log")"
        stop_app
        stop_x
        return
    fi

    if grep -q STUB "$src/platform/help/CMakeLists.txt" 2>/dev/null; then
        echo "SKIP: the help service is a stub still, F1 is not checked"
    elif [ -z "$(help_files "$src")" ]; then
        echo "SKIP: no help file in res/ yet, F1 is not checked"
    else
        check_help "$p" "$entry" "$work" "$title" "$win" "$aside"
    fi
    stop_app
    stop_x
}

press_f1() {
    xdotool windowfocus --sync "$1" 2>/dev/null
    xdotool key --clearmodifiers F1
}

check_help() {
    local p=$1 entry=$2 work=$3 title=$4 win=$5 aside=$6 known got
    known=$(xdotool search --onlyvisible --name '.' 2>/dev/null | tr '\n' ' ')
    press_f1 "$win"
    got=$(new_window_after "$known" 10)
    check "F1 opens the help beside the program" "window after F1: '${got:-none}'" \
        test -n "$got" -a "$got" != "Hilfe aufrufen"
    stop_app
    [ "$aside" = aside ] || return 0

    # Without its file the same key brings the program's message.
    local hidden=$work/help-aside
    mkdir -p "$hidden"
    mv "$p"/lib/tempix/*.hlp "$p"/lib/tempix/*.chm "$hidden"/
    run_entry "$p" "$entry" "$work/app-nohelp.log"
    if win=$(wait_window "$title" 20); then
        known=$(xdotool search --onlyvisible --name '.' 2>/dev/null | tr '\n' ' ')
        press_f1 "$win"
        got=$(new_window_after "$known" 10)
        check "without the help file F1 says so" "window after F1: '${got:-none}'" test "$got" = "Hilfe aufrufen"
    else
        fail "the program starts again for the check without help"
    fi
    mv "$hidden"/*.hlp "$hidden"/*.chm "$p"/lib/tempix/
}
