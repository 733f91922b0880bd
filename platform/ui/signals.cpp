// The signal pipe, on POSIX calls alone.
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "descriptors.h"

namespace {

// Read end first, write end second; both stay -1 until CatchEndSignals opens the pipe.
int g_signalPipe[2] = {-1, -1};
const int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

extern "C" void OnEndSignal(int sig)
{
    // Only what is safe in a signal handler: one byte into the pipe.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(sig);
    ssize_t written = write(g_signalPipe[1], &byte, 1);
    (void)written;
    // The interrupted code may be about to read errno, which write can change.
    errno = saved;
}

} // namespace

int tpx::ui::CatchEndSignals()
{
    // The pipe comes before the handlers, which write to it as soon as a signal arrives.
    if (!tpx::core::OpenPipe(g_signalPipe))
        return -1;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int sig : kEndSignals) {
        struct sigaction before {};
        // A null new action only queries the current one, leaving an ignored signal untouched.
        if (sigaction(sig, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        sigaction(sig, &action, nullptr);
    }
    return g_signalPipe[0];
}

void tpx::ui::PostToLoop(unsigned char byte)
{
    ssize_t written = write(g_signalPipe[1], &byte, 1);
    (void)written;
}

// Takes one byte per call, in the order written; a failed or empty read gives 0, which is no
// signal's number.
int tpx::ui::TakeSignal()
{
    unsigned char byte = 0;
    return read(g_signalPipe[0], &byte, 1) == 1 ? byte : 0;
}
