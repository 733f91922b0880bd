// Descriptors that are closed on exec from the moment they exist, so that no
// other thread's exec can inherit them: the one place of the layer that
// makes pipes and sockets.
#pragma once

namespace tpx::core {

enum class Blocking { No, Yes };

// Opens a pipe into fds[0] (read) and fds[1] (write); one that never blocks
// unless `blocking` says so. False on failure.
bool OpenPipe(int fds[2], Blocking blocking = Blocking::No);

// A local stream socket, or -1.
int OpenLocalSocket();

} // namespace tpx::core
