// Time from exec to the first top-level window mapped on the X server, for
// Tempix and for a bare Qt window, alternately, in the same run, and the
// peak resident size of each (VmHWM) once its window is shown and the
// program has settled for SETTLE_MS (default 300).
// Usage: startup_bench TEMPIX BARE [RUNS [SETTLE_MS]]   (DISPLAY must name an X server)
// Run it with a JACK server running to see what the MIDI count costs.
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

int g_settleMs = 300;

// The peak resident size of a process in MiB, -1 if unknown.
double PeakMiB(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    char line[256];
    double kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %lf kB", &kib) == 1)
            break;
    std::fclose(f);
    return kib < 0 ? -1 : kib / 1024;
}

struct Start {
    double ms = -1;
    double peakMiB = -1;
};

Start MsToWindow(xcb_connection_t* c, xcb_window_t root, const char* program)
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
    Start result;
    double& ms = result.ms;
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
    usleep(static_cast<useconds_t>(g_settleMs) * 1000);
    result.peakMiB = PeakMiB(pid);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    return result;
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
    if (argc > 4)
        g_settleMs = std::atoi(argv[4]);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "startup_bench: no X server\n");
        return 1;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    std::vector<double> tempix, bare, tempixPeak, barePeak;
    MsToWindow(c, root, argv[1]); // warm the caches
    MsToWindow(c, root, argv[2]);
    for (int i = 0; i < runs; ++i) {
        const Start t = MsToWindow(c, root, argv[1]);
        const Start b = MsToWindow(c, root, argv[2]);
        tempix.push_back(t.ms);
        tempixPeak.push_back(t.peakMiB);
        bare.push_back(b.ms);
        barePeak.push_back(b.peakMiB);
    }
    std::printf("exec to window shown, median of %d runs: tempix %.1f ms, bare Qt window %.1f ms (%.2fx)\n", runs,
                Median(tempix), Median(bare), Median(tempix) / Median(bare));
    std::printf("peak resident size %d ms after the window: tempix %.1f MiB, bare Qt window %.1f MiB\n", g_settleMs,
                Median(tempixPeak), Median(barePeak));
    xcb_disconnect(c);
    return 0;
}
