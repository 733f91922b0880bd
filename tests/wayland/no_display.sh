#!/bin/sh
# Without a compositor that answers and without an X server the program ends
# at once with status 255 and one line on stderr that names what it tried:
# a WAYLAND_DISPLAY name, path, or one too long for a socket, where nothing
# listens, with DISPLAY unset or naming no server; Wayland asked for alone
# (QT_QPA_PLATFORM=wayland) with WAYLAND_DISPLAY unset tries the library's
# default name.
bin="$1"
. "$(dirname "$0")/../support/one_line_exit.sh"
fail=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
mkdir -m 700 "$work/Lauf-Ä"
long=$(printf 'w%.0s' $(seq 200))

# WAYLAND_DISPLAY | DISPLAY | QT_QPA_PLATFORM | expected words in the line
while IFS='|' read -r wayland display platform words; do
    err="$work/err"
    env -u WAYLAND_DISPLAY -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_SOCKET XDG_RUNTIME_DIR="$work/Lauf-Ä" \
        ${wayland:+WAYLAND_DISPLAY="$(echo "$wayland" | sed "s|LONG|$long|;s|WORK|$work|")"} \
        ${display:+DISPLAY="$display"} ${platform:+QT_QPA_PLATFORM="$platform"} \
        timeout 20 "$bin" 2>"$err"
    check_one_line "WAYLAND_DISPLAY '$wayland' DISPLAY '$display' QT_QPA_PLATFORM '$platform'" $? "$err" "$words"
done <<'EOF2'
gone|||the Wayland display "gone" does not answer, and DISPLAY is not set
Wäyland-1|:97||the Wayland display "Wäyland-1" does not answer, and the display ":97" does not answer
WORK/none|||does not answer, and DISPLAY is not set
LONG|||does not answer, and DISPLAY is not set
||wayland|(the Wayland display "wayland-0" does not answer)
gone|:97|wayland|(the Wayland display "gone" does not answer)
gone||wayland;xcb|the Wayland display "gone" does not answer, and DISPLAY is not set
EOF2
exit $fail
