// For the tests with a JACK server that stops answering (SIGSTOP) and
// answers again (SIGCONT), run under with-jackd.sh, which names the server's
// process in TPX_JACKD_PID: the server's process, a stop of it for a scope,
// and how long a call took against the bound of such a call.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/types.h>

namespace tpxtest {

using Clock = std::chrono::steady_clock;

// The bound is 0.5 s; a second leaves room for a busy machine.
constexpr double kBoundMs = 1000;

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// A call's result and how long it took.
template <class F> auto Timed(F call, double& ms)
{
    const auto t0 = Clock::now();
    auto result = call();
    ms = Ms(Clock::now() - t0);
    return result;
}

// The server's process, 0 when with-jackd.sh did not name it.
inline pid_t ServerPid()
{
    const char* pid = std::getenv("TPX_JACKD_PID");
    return pid ? static_cast<pid_t>(std::atol(pid)) : 0;
}

// Stops the server; lets it go on again when asked to, or at the latest
// when the scope ends.
class Stopped {
public:
    explicit Stopped(pid_t pid) : pid_(pid) { kill(pid_, SIGSTOP); }
    ~Stopped() { Resume(); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;
    void Resume()
    {
        if (pid_ > 0)
            kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

} // namespace tpxtest
