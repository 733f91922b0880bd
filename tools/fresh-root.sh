#!/bin/sh
# Makes a fresh Debian 12 root as a minimal install or a container has it
# (debootstrap's minbase: no locale, no sudo, nothing of this project) and
# runs a command in it the way a container would, to see the README's
# commands where a newcomer meets them.
#
# Usage (as root): tools/fresh-root.sh ROOT [COMMAND [ARG...]]
#   ROOT     the root's folder, made by debootstrap when it has no /usr yet
#            (keep it outside the checkout; one whose making was stopped
#            is taken as made: remove it first)
#   COMMAND  run by sh -c in /src/main with ARG... as its $1...; default:
#            an interactive shell
# The root gets a clean clone of this checkout's HEAD at /src/main (made
# again for each command; the build folders inside it are kept) and, when
# FRESH_SHARED names a folder, a copy of it at /src/shared.
#
# Inside: a mount and PID namespace of its own, the root a mount of its
# own, /proc, a read-only /sys, a /dev of its own with the usual nodes and
# no sound card, fresh tmpfs on /dev/shm, /run (with its lock folder) and
# /tmp, no DISPLAY, no XDG_RUNTIME_DIR, and an environment of PATH,
# HOME=/root and TERM alone (add to it with FRESH_ENV="NAME=VALUE ...").
# Every mount lives in that namespace only and goes with it; every process
# of the command ends with it.
#
# The mirror is this machine's own, read from its apt sources now.
set -eu
[ $# -ge 1 ] || {
    echo "usage: $0 ROOT [COMMAND [ARG...]]" >&2
    exit 2
}
[ "$(id -u)" = 0 ] || {
    echo "$0: needs root (debootstrap, mounts, chroot)" >&2
    exit 2
}
here=$(cd "$(dirname "$0")/.." && pwd)
root=$(mkdir -p "$1" && cd "$1" && pwd)
shift
suite=bookworm

# mirror SUITE: the first URI this machine's apt sources give for SUITE
# (deb822 files first, then the one-line format).
mirror() {
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk -v s="$1" '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " s " ") && enabled != "no" && uri != "")
                    { print uri; found = 1; exit }
                types = suites = uri = enabled = ""
            }
            /^[ \t]*$/ { flush(); next }
            tolower($1) == "types:" { $1 = ""; types = $0 }
            tolower($1) == "suites:" { $1 = ""; suites = $0 }
            tolower($1) == "uris:" { uri = $2 }
            tolower($1) == "enabled:" { enabled = tolower($2) }
            END { if (!found) flush() }' "$f"
    done
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -n "s/^deb[ \t]\{1,\}\(\[[^]]*\][ \t]\{1,\}\)\{0,1\}\([^ \t]\{1,\}\)[ \t]\{1,\}$1[ \t].*/\2/p"
}

if [ ! -d "$root/usr" ]; then
    main=$(mirror "$suite" | head -n 1)
    [ -n "$main" ] || {
        echo "$0: no apt source of this machine names $suite" >&2
        exit 1
    }
    command -v debootstrap >/dev/null 2>&1 || {
        echo "$0: needs debootstrap (apt-get install debootstrap)" >&2
        exit 1
    }
    # In a mount namespace of its own: what debootstrap mounts in the root
    # while it works goes with it, also when it is stopped.
    unshare -m --propagation private debootstrap --variant=minbase "$suite" "$root" "$main"
    # The sources an installed Debian has: the release, its updates and
    # its security updates, each from this machine's mirror for it.
    {
        echo "deb $main $suite main"
        echo "deb $main $suite-updates main"
        security=$(mirror "$suite-security" | head -n 1)
        [ -z "$security" ] || echo "deb $security $suite-security main"
    } >"$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"

# The checkout's HEAD as a clean clone, its build folders kept.
mkdir -p "$root/src"
if [ -d "$root/src/main/.git" ]; then
    git -C "$root/src/main" fetch -q "$here" HEAD
    git -C "$root/src/main" checkout -q --detach FETCH_HEAD
    git -C "$root/src/main" clean -qfdx -e '/build*'
else
    rm -rf "$root/src/main"
    git clone -q "$here" "$root/src/main"
fi
if [ -n "${FRESH_SHARED:-}" ]; then
    rm -rf "$root/src/shared"
    cp -a "$FRESH_SHARED" "$root/src/shared"
fi

[ $# -ge 1 ] || set -- 'exec bash -i'
cmd=$1
shift
# shellcheck disable=SC2016,SC2086
exec unshare -m -p -f --propagation private sh -c '
    set -e
    r=$1
    shift
    # The root a mount of its own, as a container has it (a program there
    # can change its propagation).
    mount --bind "$r" "$r"
    mount -t proc proc "$r/proc"
    mount -t sysfs -o ro sysfs "$r/sys"
    mount -t tmpfs -o mode=755,nosuid tmpfs "$r/dev"
    for n in null zero full random urandom tty; do
        touch "$r/dev/$n"
        mount --bind "/dev/$n" "$r/dev/$n"
    done
    mkdir -p "$r/dev/pts" "$r/dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts "$r/dev/pts"
    ln -s pts/ptmx "$r/dev/ptmx"
    ln -s /proc/self/fd "$r/dev/fd"
    ln -s /proc/self/fd/0 "$r/dev/stdin"
    ln -s /proc/self/fd/1 "$r/dev/stdout"
    ln -s /proc/self/fd/2 "$r/dev/stderr"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/dev/shm"
    mount -t tmpfs -o mode=755,nosuid,nodev tmpfs "$r/run"
    # The lock folder a booted Debian makes in its /run (systemd-tmpfiles),
    # and the image has in its own.
    mkdir -m 1777 "$r/run/lock"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$r/tmp"
    exec chroot "$r" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root TERM="${TERM:-dumb}" $FRESH_ENV sh -c "cd /src/main && $0" fresh-root "$@"
' "$cmd" "$root" "$@"
