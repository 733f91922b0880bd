// The JACK owner (hub.h) on libjack.
#include "hub_jack.h"

#include "immortal.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace tpx::jack {

namespace {

// What libjack calls back with. Freed only once its client has been
// closed: a client left to libjack may still call it.
struct State {
    jack_client_t* handle = nullptr;
    std::uint64_t epoch = 0; // Losses() when it was opened
    Callbacks callbacks;
    std::atomic<bool> lost{false};     // its own shutdown came
    std::atomic<bool> detached{false}; // nobody owns it any more
    std::atomic<int> inProcess{0};     // process callbacks under way
};

// Held exclusively by an open (where libjack may free clients), shared by
// every call into a client.
std::shared_mutex& Lock()
{
    static core::Immortal<std::shared_mutex> lock;
    return *lock;
}

std::atomic<std::uint64_t> g_losses{0};

// What libjack says as it frees every client of the process at the start of
// an open, once it has seen a server die.
const char* const kCleanup = "clients are still allocated";

void OnError(const char* text)
{
    if (text && std::strstr(text, kCleanup))
        g_losses.fetch_add(1);
}

void OnInfo(const char*) {}

void InstallFunctions()
{
    jack_set_error_function(OnError);
    jack_set_info_function(OnInfo);
}

void OnShutdown(void* arg)
{
    auto* state = static_cast<State*>(arg);
    state->lost.store(true);
    // Every client of the process opened before now is gone with it; a late
    // word of a server that was replaced meanwhile changes nothing.
    std::uint64_t epoch = state->epoch;
    g_losses.compare_exchange_strong(epoch, epoch + 1);
    if (!state->detached.load() && state->callbacks.gone)
        state->callbacks.gone(state->callbacks.user);
}

int OnProcess(jack_nframes_t frames, void* arg)
{
    auto* state = static_cast<State*>(arg);
    state->inProcess.fetch_add(1);
    int result = 0;
    if (!state->detached.load() && state->callbacks.process)
        result = state->callbacks.process(state->handle, frames, state->callbacks.user);
    state->inProcess.fetch_sub(1);
    return result;
}

// The states of clients left to libjack, kept for as long as it may call
// them: to the end of the process.
void Keep(State* state)
{
    static core::Immortal<std::mutex> lock;
    static core::Immortal<std::vector<State*>> kept;
    std::lock_guard<std::mutex> held(*lock);
    kept->push_back(state);
}

bool AliveState(const State& state)
{
    return !state.lost.load() && state.epoch == g_losses.load();
}

} // namespace

class Client {
public:
    explicit Client(State* state) : state_(state) {}
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client()
    {
        {
            std::shared_lock<std::shared_mutex> held(Lock());
            if (AliveState(*state_)) {
                jack_client_close(state_->handle);
                delete state_;
                return;
            }
        }
        // Gone with its server: never closed (libjack may crash closing it,
        // and frees it itself at the next open), its state kept for any
        // word libjack still has for it. Its owner's data goes once no
        // process callback is still using it.
        // A process callback under way is waited for kCycleWait at most:
        // its server may still run cycles (one of another server of the
        // process went, and libjack will free this client at the next
        // open), or be stopped in the middle of one.
        state_->detached.store(true);
        const auto end = std::chrono::steady_clock::now() + kCycleWait;
        while (state_->inProcess.load() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        Keep(state_);
    }
    State* state_;
};

void Quieten()
{
    static std::once_flag once;
    std::call_once(once, InstallFunctions);
}

std::shared_ptr<Client> Open(const char* name, const Callbacks& callbacks)
{
    Quieten();
    for (int attempt = 0;; ++attempt) {
        jack_status_t status{};
        {
            std::unique_lock<std::shared_mutex> held(Lock());
            // Ours again, should a library have set its own since: the
            // cleanup is told only here.
            InstallFunctions();
            jack_client_t* handle = jack_client_open(name, JackNoStartServer, &status);
            if (handle) {
                auto* state = new State;
                state->handle = handle;
                state->epoch = g_losses.load();
                state->callbacks = callbacks;
                jack_on_shutdown(handle, OnShutdown, state);
                if (callbacks.process)
                    jack_set_process_callback(handle, OnProcess, state);
                if (jack_activate(handle) != 0) {
                    if (AliveState(*state)) {
                        jack_client_close(handle);
                        delete state;
                    } else {
                        state->detached.store(true);
                        Keep(state);
                    }
                    return nullptr;
                }
                return std::make_shared<Client>(state);
            }
        }
        if ((status & JackServerFailed) || !(status & JackServerError) || attempt == kRefusedRetries)
            return nullptr;
        std::this_thread::sleep_for(kRefusedRetryGap);
    }
}

bool Alive(const Client& client)
{
    return AliveState(*client.state_);
}

std::uint64_t Losses()
{
    return g_losses.load();
}

bool With(Client& client, const std::function<void(jack_client_t*)>& call, bool wait)
{
    std::shared_lock<std::shared_mutex> held(Lock(), std::defer_lock);
    if (wait)
        held.lock();
    else if (!held.try_lock())
        return false;
    if (!AliveState(*client.state_))
        return false;
    call(client.state_->handle);
    return true;
}

} // namespace tpx::jack
