// The one owner of this process's JACK clients, shared by every service.
//
// libjack frees every client still allocated in the process at the start of
// any jack_client_open once it has seen a server die, and a shutdown
// callback not yet delivered then never comes. So every client is opened
// here, opens and the calls into clients are serialised, and a client is
// called only while this owner knows it is not freed: after its server went
// (any client's shutdown marks every client of that time as gone, as
// libjack's own "server running" is one for the process) or after an open
// freed it (told by libjack's error function during that open) it is not
// called again.
//
// Nothing here names a type of JACK; the calls into a client are in
// hub_jack.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace tpx::jack {

// A sound or a MIDI message asked for at time t starts in the JACK cycle and
// at the frame of t plus one period of the server and this margin (the
// handoff to the process callback, which wakes a little after its cycle
// began), so that every service keeps the same delay.
inline constexpr double kPlacementMarginSeconds = 0.00075;

// A busy JACK server now and then refuses a new client for a moment
// (JackFailure|JackServerError within a few milliseconds). Every open of a
// JACK client in the process, this owner's and a library's, is then tried
// again this many more times, this far apart, while a server that is not
// there at all (JackServerFailed) is given up at once.
inline constexpr int kRefusedRetries = 3;
inline constexpr std::chrono::milliseconds kRefusedRetryGap{20};

// How long a service waits for its server's cycles to take what it handed
// them (messages queued, a port retired, a process callback under way): a
// server that runs none (stopped) is not waited for longer.
inline constexpr std::chrono::milliseconds kCycleWait{500};

// A client opened here. Shared by whoever uses it; closed when the last
// owner lets it go, if its server is still there (one whose server has gone
// is left to libjack, which frees it at the next open).
class Client;

struct Callbacks {
    // Each process cycle, on the client's real-time thread: `frames` frames;
    // `handle` is the client's jack_client_t, for what the cycle itself
    // asks of JACK (port buffers, cycle times). No locks, no allocation.
    // Returns 0.
    int (*process)(void* handle, std::uint32_t frames, void* user) = nullptr;
    // The client's server has gone (its shutdown), on a thread of libjack's.
    // It may never come (libjack may free the client first): Alive() is what
    // tells. Takes no lock that a call through the owner may hold.
    void (*gone)(void* user) = nullptr;
    void* user = nullptr; // must outlive the client
};

// Opens and activates a client named `name` on the server
// JACK_DEFAULT_SERVER names (never starting one); a server that refuses a
// new client for a moment is asked again a few times. nullptr without a
// server. May wait on a server: never from the window's thread.
std::shared_ptr<Client> Open(const char* name, const Callbacks& callbacks);

// Whether the client's server is still there as far as this process knows.
// Any thread, never waits.
bool Alive(const Client& client);

// Waits, a millisecond at a time, until `done()` holds, the client is not
// Alive, or `until` has come; whether `done()` held. Never on the window's
// thread.
template <class Done> bool AwaitCycles(const Client& client, Done done, std::chrono::steady_clock::time_point until)
{
    for (;;) {
        if (done())
            return true;
        if (!Alive(client) || std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Counts the times this process has seen a JACK server go (shutdowns and
// libjack's cleanups); a client opened before the last of them is not
// Alive. Any thread, never waits.
std::uint64_t Losses();

// Installs the process's JACK error and info functions: they drop what
// libjack prints, and watch for its cleanup. From the first call on, for
// the whole process; any thread, as often as it likes.
void Quieten();

} // namespace tpx::jack
