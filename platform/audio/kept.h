// A server's connection kept through silences, for the outputs whose stream
// is paused rather than closed (PulseAudio's, PipeWire's): one connection is
// kept while no output has it, taken again by the next open, and closed at
// exit before the libraries under it go, so that its loop's thread does not
// run into them. And the output that holds it: a silence pauses the stream
// and hands the connection back.
//
// `Conn` has Open(bool paused) (false if it did not connect), Failed(),
// Pause(), Withdraw(), and a destructor that closes without waiting on the
// server. AwaitFirstBuffer is what an output's start waits for.
#pragma once

#include "output.h"

#include "clock.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace tpx::audio {

// After a start: waits until the stream's first buffer has set the mixer's
// clock, at most half a second, or until the connection has failed; false
// if it has.
template <class Conn> bool AwaitFirstBuffer(const Mixer& mix, const Conn& conn)
{
    constexpr std::int64_t kFirstBufferWaitNs = 500'000'000;
    const std::int64_t until = tpx::core::MonotonicNs() + kFirstBufferWaitNs;
    while (!mix.HasClock() && tpx::core::MonotonicNs() < until && !conn.Failed())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return !conn.Failed();
}

template <class Conn> class KeptConnection {
public:
    static KeptConnection& Get()
    {
        static KeptConnection kept;
        return kept;
    }

    // Makes one, paused, to keep for the first open, unless one is kept;
    // false if none could be made.
    bool Ahead()
    {
        std::lock_guard<std::mutex> open(open_);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (kept_ != nullptr)
                return true;
        }
        auto* conn = new Conn;
        if (!conn->Open(true)) {
            delete conn;
            return false;
        }
        Keep(conn);
        return true;
    }

    // The kept connection if it still works, else a new one (opened paused
    // or not as asked); nullptr if none connects.
    Conn* Take(bool paused)
    {
        std::lock_guard<std::mutex> open(open_);
        Conn* conn = nullptr;
        {
            std::lock_guard<std::mutex> hold(lock_);
            std::swap(conn, kept_);
        }
        if (conn != nullptr && conn->Failed()) {
            delete conn;
            conn = nullptr;
        }
        if (conn == nullptr) {
            conn = new Conn;
            if (!conn->Open(paused)) {
                delete conn;
                return nullptr;
            }
        }
        return conn;
    }

    // Keeps `conn` for the next open; closes it where one is kept already
    // or it has failed.
    void Keep(Conn* conn)
    {
        static std::once_flag hooked;
        std::call_once(hooked, [] { std::atexit([] { Get().CloseKept(); }); });
        std::lock_guard<std::mutex> hold(lock_);
        if (kept_ == nullptr && !conn->Failed()) {
            kept_ = conn;
            return;
        }
        delete conn;
    }

private:
    KeptConnection() = default;

    void CloseKept()
    {
        std::lock_guard<std::mutex> hold(lock_);
        delete kept_;
        kept_ = nullptr;
    }

    std::mutex open_; // held while one is made or taken
    std::mutex lock_;
    Conn* kept_ = nullptr; // null while an output has it
};

template <class Conn> class KeptOutput final : public Output {
public:
    explicit KeptOutput(Conn* conn) : conn_(conn) {}
    KeptOutput(const KeptOutput&) = delete;
    KeptOutput& operator=(const KeptOutput&) = delete;
    ~KeptOutput() override { Close(); }

    bool Running() override { return conn_ != nullptr && !conn_->Failed(); }

    bool CloseStopped() override
    {
        delete conn_;
        conn_ = nullptr;
        return true;
    }

    // Paused and kept for the next open.
    void Close() override
    {
        if (conn_ == nullptr)
            return;
        conn_->Pause();
        KeptConnection<Conn>::Get().Keep(conn_);
        conn_ = nullptr;
    }

    // A running stream is asked for data all the time: not kept running
    // through a silence.
    bool ClosesWhenIdle() const override { return true; }

    void Withdraw() override
    {
        if (conn_ != nullptr)
            conn_->Withdraw();
    }

private:
    Conn* conn_;
};

} // namespace tpx::audio
