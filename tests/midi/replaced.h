// What the tests of a JACK server killed and replaced by one of the same
// name share (replaced_test.cpp, shared_test.cpp; linked with
// shutdown_hold.cpp).
#pragma once

#include "support.h"
#include "win32.h"

#include <string>

// The process's JACK_DEFAULT_SERVER set to the name of a private server:
// the outer server's (with-jackd.sh's) and `suffix`, so that the entry a
// killed server leaves in JACK's registry goes to the next server of that
// name. The outer name is back once it goes.
class PrivateServerName {
public:
    explicit PrivateServerName(const std::string& suffix);
    ~PrivateServerName();
    PrivateServerName(const PrivateServerName&) = delete;
    PrivateServerName& operator=(const PrivateServerName&) = delete;

    const std::string& Name() const { return name_; }
    // Makes it the process's default server.
    void Use() const;

private:
    std::string outer_;
    std::string name_;
};

// Kills `server` (SIGKILL) with this process's shutdown callbacks held back
// `holdMs` milliseconds: libjack's threads see it at once, their callbacks
// wait. Reaps it. A fatal failure if no callback was held.
void KillHoldingShutdowns(PrivateJackd& server, int holdMs);

// Before the kill: device 0 opened as `h`, and a note-on sent to it reaches
// `synth`.
void MidiOnTheFirstServer(HMIDIOUT& h, Receiver& synth);

// After the replacement: `h`, opened on the old server, has no device any
// more and closes; device 0 is found on the new server within 3 s, and a
// note on and off sent to it reach `synth`.
void MidiOnTheNewServer(HMIDIOUT h, Receiver& synth);
