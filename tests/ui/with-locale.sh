#!/bin/sh
# Runs a command in a user's locale: with-locale.sh LOCALE COMMAND [ARG...]
# LOCALE is e.g. de_DE.UTF-8. A locale the system lacks is made with
# localedef into a folder of this run (LOCPATH), so no root is needed.
# Fails, naming the harness, when the locale cannot be had.
set -u
loc="$1"
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

usable() {
    [ -z "$(LC_ALL="$loc" locale 2>&1 >/dev/null)" ]
}
if ! usable; then
    lang=${loc%%.*}
    charmap=${loc#*.}
    [ "$charmap" = "$loc" ] && charmap=UTF-8
    # localedef warns about some source files and then exits with 1; -c
    # writes the locale all the same.
    localedef -c -i "$lang" -f "$charmap" "$work/$loc" >"$work/localedef.log" 2>&1
    export LOCPATH="$work"
    usable || {
        echo "harness: cannot make the locale $loc: $(cat "$work/localedef.log")"
        exit 1
    }
fi
point=$(LC_ALL="$loc" locale decimal_point)
[ "$point" != "." ] || {
    echo "harness: the locale $loc has '.' as decimal point, it shows nothing"
    exit 1
}
export LANG="$loc" LC_ALL="$loc"
"$@"
