# Sourced by the tests that run Windows programs under Wine: how Wine runs
# for them, and their prefixes. A 32-bit prefix; no Mono or Gecko, which a
# fresh prefix would offer to download; no sound drivers, so that no sound
# or MIDI device of the machine takes part and the MIDI option is the one of
# a machine without MIDI; no debug output (TPX_WINEDEBUG sets it).
#   make_wine_prefix DIR LOG  a fresh prefix at DIR (whatever was there is
#                             removed), made without a display and with its
#                             wineserver ended; exports WINEPREFIX=DIR.
#                             wineboot's output goes to LOG; false when it
#                             failed or took over 240 s (copies that
#                             copy_wine_prefix left beside DIR go with it)
#   copy_wine_prefix TEMPLATE DIR
#                             a prefix of a test's own at DIR from one that
#                             make_wine_prefix made: its files shared by hard
#                             links, the registry, which wineserver rewrites,
#                             copied; exports WINEPREFIX. Hard links stay
#                             on one file system: where DIR is on another
#                             (a /tmp of its own, as many systems and
#                             containers have), the copy is made beside
#                             the template, DIR is a link to it and
#                             stop_wine removes it
#   stop_wine                 the prefix's wineserver ended, then
#                             tests/support/xvfb.sh's cleanup_all: the trap
#                             of a test that runs Wine there
# Wine keeps files outside its prefix too: its server's socket and lock
# under TMPDIR, menu entries and file types under HOME (~/.config/menus,
# ~/.local/share/applications ...). Both go to a folder of the test's own:
# inside tests/support/xvfb.sh's TEST_DIR where that was sourced first,
# otherwise one removed when the script ends.
if [ -n "${TEST_DIR:-}" ]; then
    _wine_env="$TEST_DIR/wine-env"
else
    _wine_env=$(mktemp -d)
    trap 'wineserver -k 2>/dev/null; rm -rf "$_wine_env"' EXIT
fi
mkdir -p "$_wine_env/home" "$_wine_env/tmp"
export HOME="$_wine_env/home" TMPDIR="$_wine_env/tmp"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export WINEARCH=win32
export WINEDEBUG=${TPX_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml,winealsa.drv,winepulse.drv,wineoss.drv="

make_wine_prefix() {
    rm -rf "$1" "$1".copy.*
    mkdir -p "$1" || return 1
    export WINEPREFIX="$1"
    (
        unset DISPLAY WAYLAND_DISPLAY
        timeout 240 wineboot -i
    ) >"$2" 2>&1
    _rc=$?
    wineserver -w
    [ "$_rc" -eq 0 ] && [ -f "$1/system.reg" ]
}

_wine_beside=
copy_wine_prefix() {
    mkdir "$2" || return 1
    if ln "$1/system.reg" "$2/system.reg" 2>/dev/null; then
        rm "$2/system.reg"
        _copy=$2
    else
        rmdir "$2"
        _copy=$(mktemp -d "$1.copy.XXXXXX") || return 1
        _wine_beside=$_copy
        ln -s "$_copy" "$2" || return 1
    fi
    export WINEPREFIX="$_copy"
    cp -al "$1/." "$_copy/" || return 1
    for _f in "$1"/*.reg; do
        cp --remove-destination "$_f" "$_copy/" || return 1
    done
}

stop_wine() {
    wineserver -k 2>/dev/null
    [ -z "$_wine_beside" ] || rm -rf "$_wine_beside"
    cleanup_all
}
