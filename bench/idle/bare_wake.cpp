// The least a thread can cost that wakes every 10 ms: it waits in poll() on
// two descriptors with a 10 ms timeout, as an event loop waits for its next
// timer, and does nothing when it wakes. bench/idle/threads.sh runs it
// beside the program, so that the dialog thread's cost a wake-up has a floor
// to go by from the same seconds on the same machine.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

int main()
{
    int a = eventfd(0, EFD_CLOEXEC);
    int b = eventfd(0, EFD_CLOEXEC);
    if (a < 0 || b < 0)
        return 1;
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;)
        poll(fds, 2, 10);
}
