// Linked only into the MIDI teardown test: this program's own
// jack_ringbuffer_peek, jack_ringbuffer_free and jack_port_unregister come
// before libjack's, also for the calls from RtMidi (the test is linked with
// its symbols exported), and pass on to libjack's.
#include "queue_hold.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct State {
    std::atomic<int> holdMs{0};
    std::atomic<int> readsAfterFree{0};
    std::atomic<int> waiting{0}; // reads held just now
    std::mutex lock;
    std::vector<jack_ringbuffer_t*> freed; // while reads are held
};

State& S()
{
    static auto* s = new State;
    return *s;
}

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using PeekFn = size_t (*)(jack_ringbuffer_t*, char*, size_t);
using FreeFn = void (*)(jack_ringbuffer_t*);
using UnregisterFn = int (*)(jack_client_t*, jack_port_t*);

bool Freed(jack_ringbuffer_t* rb)
{
    std::lock_guard<std::mutex> held(S().lock);
    return std::find(S().freed.begin(), S().freed.end(), rb) != S().freed.end();
}

} // namespace

extern "C" size_t jack_ringbuffer_peek(jack_ringbuffer_t* rb, char* dest, size_t cnt)
{
    static const PeekFn next = Next<PeekFn>("jack_ringbuffer_peek");
    const int ms = S().holdMs.load();
    if (ms > 0) {
        // libjack ends a client's process thread when the client closes; a
        // read it holds here is not to end with it.
        int state = 0;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
        S().waiting.fetch_add(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        S().waiting.fetch_sub(1);
        const bool freed = Freed(rb);
        if (freed)
            S().readsAfterFree.fetch_add(1);
        pthread_setcancelstate(state, &state);
        if (freed)
            return 0;
    }
    return next(rb, dest, cnt);
}

extern "C" void jack_ringbuffer_free(jack_ringbuffer_t* rb)
{
    static const FreeFn next = Next<FreeFn>("jack_ringbuffer_free");
    if (S().holdMs.load() > 0) {
        std::lock_guard<std::mutex> held(S().lock);
        S().freed.push_back(rb);
        return;
    }
    next(rb);
}

// While reads are held, a port's removal returns only once a read is held:
// a process cycle that began before its client learnt of the removal is
// then under way.
extern "C" int jack_port_unregister(jack_client_t* client, jack_port_t* port)
{
    static const UnregisterFn next = Next<UnregisterFn>("jack_port_unregister");
    const int result = next(client, port);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (S().holdMs.load() > 0 && S().waiting.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    return result;
}

void TpxHoldQueueReads(int ms)
{
    static const FreeFn next = Next<FreeFn>("jack_ringbuffer_free");
    std::vector<jack_ringbuffer_t*> kept;
    {
        std::lock_guard<std::mutex> held(S().lock);
        kept.swap(S().freed);
        S().holdMs.store(ms);
        if (ms > 0)
            S().readsAfterFree.store(0);
    }
    // Reads that still wait on a kept queue see it freed, or run after the
    // hold ended and were never held: give them time to end.
    if (!kept.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (jack_ringbuffer_t* rb : kept)
        next(rb);
}

int TpxQueueReadsAfterFree()
{
    return S().readsAfterFree.load();
}
