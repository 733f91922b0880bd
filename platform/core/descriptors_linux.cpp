// Descriptors closed on exec in the call that makes them.
#include "descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

bool tpx::core::OpenPipe(int fds[2], Blocking blocking)
{
    return pipe2(fds, O_CLOEXEC | (blocking == Blocking::Yes ? 0 : O_NONBLOCK)) == 0;
}

int tpx::core::OpenLocalSocket()
{
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}
