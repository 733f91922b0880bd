// What the MIDI tests share: a JACK client that records what arrives at its
// MIDI inputs, a private JACK server, and a child process whose output is
// captured.
#pragma once

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <chrono>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

struct MidiEvent {
    int port; // index into the receiver's ports
    std::vector<unsigned char> bytes;
    bool operator==(const MidiEvent&) const = default;
};
void PrintTo(const MidiEvent& ev, std::ostream* os);

// A JACK client with MIDI input ports, as a synthesizer would offer them.
class Receiver {
public:
    Receiver(const std::string& client, const std::vector<std::string>& ports);
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool Ok() const { return client_ != nullptr; }
    std::string PortName(int port) const;
    void SetAlias(int port, const std::string& alias);
    // Waits until `count` events have arrived in all, at most `limit`, and
    // returns every event so far.
    std::vector<MidiEvent> Wait(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Leaves the server: its ports go away.
    void Close();
    // Forgets a client whose server has gone, without closing it: libjack
    // may crash closing it.
    void Abandon() { client_ = nullptr; }

private:
    static int Process(jack_nframes_t frames, void* self);
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    jack_ringbuffer_t* ring_ = nullptr;
    std::vector<MidiEvent> got_;
};

// A JACK server on the dummy driver with a name of its own, started and
// stopped by the test.
class PrivateJackd {
public:
    explicit PrivateJackd(const std::string& name);
    ~PrivateJackd();
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    void Kill();

private:
    pid_t pid_ = -1;
};

struct ChildResult {
    int status = -1; // exit code, -1 if it did not exit normally
    std::string out;
    std::string err;
};

// Runs `argv` with `env` ("NAME=value") added to this process's environment.
ChildResult RunChild(const std::vector<std::string>& argv, const std::vector<std::string>& env);
