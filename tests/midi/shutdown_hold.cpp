// Linked only into the MIDI tests of a replaced JACK server: this program's
// own jack_on_shutdown and jack_on_info_shutdown come before libjack's (the
// tests are linked with their symbols exported) and register a callback
// that waits as long as TpxHoldShutdownCallbacks says before it calls the
// one asked for. libjack may end the thread that waits (its cleanup of the
// process's clients at a later open): the callback then never comes, as it
// would not on a busy machine.
#include "shutdown_hold.h"

#include <jack/jack.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_holdMs{0};
std::atomic<int> g_run{0};
std::atomic<int> g_waiting{0};

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Plain {
    JackShutdownCallback call;
    void* arg;
};

struct Info {
    JackInfoShutdownCallback call;
    void* arg;
};

// Waits, counted as waiting; a thread ended meanwhile leaves the count up,
// as its callback never came.
void Hold()
{
    const int ms = g_holdMs.load();
    if (ms <= 0)
        return;
    g_waiting.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    g_waiting.fetch_sub(1);
}

void HeldPlain(void* arg)
{
    Hold();
    const auto* p = static_cast<const Plain*>(arg);
    p->call(p->arg);
    g_run.fetch_add(1);
}

void HeldInfo(jack_status_t code, const char* reason, void* arg)
{
    Hold();
    const auto* p = static_cast<const Info*>(arg);
    p->call(code, reason, p->arg);
    g_run.fetch_add(1);
}

// The records are never freed: libjack may call them as long as the process
// lives. Kept here, so that they are not taken for leaks once libjack has
// freed the client that pointed to them.
template <class T> T* Keep(T* record)
{
    static auto* lock = new std::mutex;
    static auto* kept = new std::vector<void*>;
    std::lock_guard<std::mutex> held(*lock);
    kept->push_back(record);
    return record;
}

} // namespace

extern "C" void jack_on_shutdown(jack_client_t* client, JackShutdownCallback call, void* arg)
{
    using Fn = void (*)(jack_client_t*, JackShutdownCallback, void*);
    static const Fn next = Next<Fn>("jack_on_shutdown");
    next(client, HeldPlain, Keep(new Plain{call, arg}));
}

extern "C" void jack_on_info_shutdown(jack_client_t* client, JackInfoShutdownCallback call, void* arg)
{
    using Fn = void (*)(jack_client_t*, JackInfoShutdownCallback, void*);
    static const Fn next = Next<Fn>("jack_on_info_shutdown");
    next(client, HeldInfo, Keep(new Info{call, arg}));
}

void TpxHoldShutdownCallbacks(int ms)
{
    g_holdMs.store(ms);
}

int TpxShutdownCallbacksRun()
{
    return g_run.load();
}

int TpxShutdownCallbacksWaiting()
{
    return g_waiting.load();
}
