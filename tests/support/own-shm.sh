#!/bin/sh
# Runs a command with a /dev/shm of its own where the system allows it (a
# root shell): a mount namespace with a fresh tmpfs there, gone with the
# command. Elsewhere the command runs as it is.
#
# Every test runs so. JACK keeps a metadata store in /dev/shm, one for all
# the clients and servers of a user, with no way to put it elsewhere: a
# server removes it when it ends, which a program of another test opening
# its first client just then meets half gone (libdb prints "BDB0126 mmap"
# on its stderr), and a process that ends inside the store's lock leaves it
# held, so that every later client of the user waits in its open for good.
# Each test with a store of its own meets neither.
if [ -z "${TPX_OWN_SHM:-}" ] && [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 &&
    unshare -m --propagation private sh -c 'mount -t tmpfs tmpfs /dev/shm' 2>/dev/null; then
    export TPX_OWN_SHM=1
    exec unshare -m --propagation private sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh "$@"
fi
exec "$@"
