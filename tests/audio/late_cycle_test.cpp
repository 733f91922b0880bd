// The sound output's JACK client when a process cycle comes late, while the
// output's ports are being unregistered or registered again: PipeWire's
// libjack restarts a client's data loop before it counts the client
// inactive in jack_deactivate, and leaves it active when the server's answer
// fails. Such a cycle must not touch a port that is not (or no longer)
// there: a freed port or a null buffer ends the process.
//
// This test build comes before libjack with its own jack_set_process_callback,
// jack_port_register, jack_port_unregister and jack_port_get_buffer (each
// calls libjack's): the output's process callback is run once more right
// after each of its ports is registered and right as each is unregistered,
// as such a late cycle would, and every buffer it asks for is checked
// against the ports that are there. On a JACK server of its own
// (with-jackd.sh).
#include "win32.h"

#include <gtest/gtest.h>
#include <jack/jack.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

template <class F> F Next(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The output's client (named "tempix"), its process callback, and its
// audio ports that are there.
struct Watch {
    std::mutex lock;
    jack_client_t* client = nullptr;
    JackProcessCallback process = nullptr;
    void* arg = nullptr;
    std::set<const jack_port_t*> ports;
};

// Never destroyed: the output closes at exit, after static destructors
// may have run.
Watch& W()
{
    static Watch* w = new Watch;
    return *w;
}

std::atomic<int> g_lateCycles{0};   // cycles run late by the hooks
std::atomic<int> g_unregistered{0}; // the output's ports unregistered
std::atomic<int> g_strayBuffers{0}; // buffers asked for of a port not there
std::atomic<bool> g_late{false};    // inside a late cycle

bool Ours(jack_client_t* client)
{
    const char* name = jack_get_client_name(client);
    return name != nullptr && std::strcmp(name, "tempix") == 0;
}

// The output's process callback, run as a late cycle on this thread.
void RunLateCycle(jack_client_t* client)
{
    JackProcessCallback process = nullptr;
    void* arg = nullptr;
    {
        std::lock_guard<std::mutex> held(W().lock);
        if (client != W().client)
            return;
        process = W().process;
        arg = W().arg;
    }
    if (process == nullptr)
        return;
    g_late = true;
    process(jack_get_buffer_size(client), arg);
    g_late = false;
    g_lateCycles.fetch_add(1);
}

} // namespace

extern "C" int jack_set_process_callback(jack_client_t* client, JackProcessCallback process, void* arg)
{
    if (Ours(client)) {
        std::lock_guard<std::mutex> held(W().lock);
        W().client = client;
        W().process = process;
        W().arg = arg;
    }
    static const auto next = Next<int (*)(jack_client_t*, JackProcessCallback, void*)>("jack_set_process_callback");
    return next(client, process, arg);
}

extern "C" jack_port_t* jack_port_register(jack_client_t* client, const char* name, const char* type,
                                           unsigned long flags, unsigned long size)
{
    static const auto next =
        Next<jack_port_t* (*)(jack_client_t*, const char*, const char*, unsigned long, unsigned long)>(
            "jack_port_register");
    jack_port_t* port = next(client, name, type, flags, size);
    if (port != nullptr && Ours(client)) {
        {
            std::lock_guard<std::mutex> held(W().lock);
            W().ports.insert(port);
        }
        RunLateCycle(client);
    }
    return port;
}

extern "C" int jack_port_unregister(jack_client_t* client, jack_port_t* port)
{
    if (Ours(client)) {
        {
            std::lock_guard<std::mutex> held(W().lock);
            W().ports.erase(port);
        }
        // The cycle lands as the port goes: it must not use it.
        RunLateCycle(client);
        g_unregistered.fetch_add(1);
    }
    static const auto next = Next<int (*)(jack_client_t*, jack_port_t*)>("jack_port_unregister");
    return next(client, port);
}

extern "C" void* jack_port_get_buffer(jack_port_t* port, jack_nframes_t frames)
{
    if (g_late.load()) {
        std::lock_guard<std::mutex> held(W().lock);
        if (W().ports.count(port) == 0) {
            g_strayBuffers.fetch_add(1);
            // A scratch buffer instead, so that the test itself goes on.
            static float scratch[8192];
            return frames <= 8192 ? scratch : nullptr;
        }
    }
    static const auto next = Next<void* (*)(jack_port_t*, jack_nframes_t)>("jack_port_get_buffer");
    return next(port, frames);
}

namespace {

// Waits up to `ms` for `done`.
template <class Done> bool WaitFor(Done done, int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A beep opens the output (its ports registered, the client activated);
// after the silence the output closes (deactivated, its ports unregistered);
// the next beep opens it again. Late cycles at each step.
TEST(LateCycle, TouchesNoPortThatIsNotThere)
{
    ASSERT_TRUE(Beep(2160, 20));
    ASSERT_GT(g_lateCycles.load(), 0) << "harness missed: the output registered no port of its client \"tempix\"";
    ASSERT_TRUE(WaitFor([] { return g_unregistered.load() >= 2; }, 20000))
        << "program missed: the output did not close within 20 s of silence";
    ASSERT_TRUE(Beep(2160, 20));
    EXPECT_GE(g_lateCycles.load(), 6) << "harness missed: fewer late cycles than ports registered and unregistered";
    EXPECT_EQ(g_strayBuffers.load(), 0)
        << "program missed: a late cycle asked for the buffer of a port that was not there (" << g_strayBuffers.load()
        << " times in " << g_lateCycles.load() << " late cycles)";
}

} // namespace
