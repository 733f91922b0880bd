// Time from exec to the first top-level window mapped on the X server, for
// Tempix and for a bare Qt window, alternately, in the same run.
// Usage: startup_bench TEMPIX BARE [RUNS]   (DISPLAY must name an X server)
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;

double MsToWindow(xcb_connection_t* c, xcb_window_t root, const char* program)
{
    // Drain anything pending from earlier runs.
    while (xcb_generic_event_t* e = xcb_poll_for_event(c))
        free(e);
    Clock::time_point start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl(program, program, static_cast<char*>(nullptr));
        _exit(127);
    }
    double ms = -1;
    for (;;) {
        xcb_generic_event_t* e = xcb_wait_for_event(c);
        if (e == nullptr)
            break;
        bool mapped =
            (e->response_type & 0x7f) == XCB_MAP_NOTIFY && reinterpret_cast<xcb_map_notify_event_t*>(e)->event == root;
        free(e);
        if (mapped) {
            ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return ms;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TEMPIX BARE [RUNS]\n", argv[0]);
        return 2;
    }
    int runs = argc > 3 ? std::atoi(argv[3]) : 20;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "startup_bench: no X server\n");
        return 1;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    std::vector<double> tempix, bare;
    MsToWindow(c, root, argv[1]); // warm the caches
    MsToWindow(c, root, argv[2]);
    for (int i = 0; i < runs; ++i) {
        tempix.push_back(MsToWindow(c, root, argv[1]));
        bare.push_back(MsToWindow(c, root, argv[2]));
    }
    std::printf("exec to window shown, median of %d runs: tempix %.1f ms, bare Qt window %.1f ms\n", runs,
                Median(tempix), Median(bare));
    xcb_disconnect(c);
    return 0;
}
