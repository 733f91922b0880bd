// What the sound service (sound.cpp) asks of the output under it. A backend
// is linked in: for the program the machine's sound system (backends.cpp:
// JACK, PulseAudio, ALSA); for test builds one that plays nothing
// (sound_null.cpp) or one that writes the mixed output to a file
// (sound_disk.cpp).
#pragma once

#include "mixer.h"

#include <chrono>
#include <memory>

namespace tpx::audio {

// At exit, how long the service and its backends wait for an output or a
// kept client to close before the libraries under them go: one whose
// server does not answer is left open, and the process ends all the same.
// Not the wait for a server's answer (tpx::core::kServerWait): this one
// holds up the end of the process, which a user sees, and is kept shorter.
inline constexpr std::chrono::milliseconds kCloseAtExitWait{300};

// A running stream that renders its buffers with `mixer`.
class Output {
public:
    virtual ~Output() = default;

    // Whether the stream still renders buffers; false once it stopped on
    // its own.
    virtual bool Running() = 0;
    // Closes a stream that stopped on its own; false if it must be left
    // alone, never to be closed (a client of a JACK server that has gone).
    virtual bool CloseStopped() = 0;
    // Closes the running stream, at exit or after a silence. It may wait on
    // a server that does not answer: the caller runs it where no one waits
    // for it.
    virtual void Close() = 0;
    // Whether the service closes the stream after some seconds of silence
    // and opens a new one for the next sound.
    virtual bool ClosesWhenIdle() const = 0;
    // After a stop handed to the mixer: takes back what the server holds of
    // the stream and has not played yet, for a server that is written far
    // ahead of what it plays (PulseAudio). The stream's timeline is kept:
    // every later sound keeps its place.
    virtual void Withdraw() {}

    std::shared_ptr<Mixer> mixer;
};

// Once, before the first open: what the backend's libraries need (their
// complaints dropped).
void PrepareOutputs();

// Before the first sound, on a thread of its own: what lets the first open
// be quick, without a stream (a JACK client, deactivated and without ports).
void OpenOutputAhead();

// Opens the first output the machine has, with its first buffer rendered
// (which sets the clock sounds are placed by); nullptr if there is none.
std::unique_ptr<Output> OpenOutput();

} // namespace tpx::audio
