// Internal to the user-interface service: descriptors that are closed on
// exec from the moment they exist, so that no other thread's exec can
// inherit them.
#pragma once

namespace tpx::ui {

// Opens a pipe that never blocks into fds[0] (read) and fds[1] (write);
// false on failure.
bool OpenPipe(int fds[2]);

// A local stream socket, or -1.
int OpenLocalSocket();

} // namespace tpx::ui
