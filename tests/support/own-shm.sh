# shellcheck shell=sh
# Sourced first by the scripts that run private sound servers
# (with-jackd.sh, with-pulseaudio.sh, with-pipewire.sh), with their
# arguments. Where the system allows it (a root shell), the script runs
# again, with its command, in a mount namespace with a /dev/shm of its own: a
# fresh tmpfs, gone with them. JACK keeps its metadata store there, one for
# every client and server of the user: each server removes it when it ends,
# and a program elsewhere that opens its first client just then finds the
# store half gone (libdb says "BDB0126 mmap: ..." on its stderr); a store
# whose lock a client left held keeps every later client of the machine
# waiting; and a program that looks for a JACK server before PulseAudio
# makes the store, which outlives its test. Run once: a script started from
# another keeps the first one's.
if [ -z "${TPX_OWN_SHM:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 &&
    unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /dev/shm' 2>/dev/null; then
    export TPX_OWN_SHM=1
    # shellcheck disable=SC2016 # "$0" and "$@" are the inner shell's
    exec unshare -m --propagation private sh -c \
        'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec sh "$0" "$@"' "$0" "$@"
fi
