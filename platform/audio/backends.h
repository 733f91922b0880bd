// The outputs the program's sound service can open, one per backend file;
// backends.cpp tries them in the order of its table. Each returns null if
// its server or device is not there.
#pragma once

#include "output.h"

#include <memory>

namespace tpx::audio {

// A JACK server, on a client of the layer's own (sound_jack.cpp).
std::unique_ptr<Output> OpenJackOutput();
// Opens that client where a JACK server runs, deactivated and without
// ports, for the first OpenJackOutput to take; false if no server runs.
bool OpenJackAhead();
// PipeWire, through its own stream API (sound_pipewire.cpp).
std::unique_ptr<Output> OpenPipeWireOutput();
// Connects to PipeWire and makes the stream, inactive, for the first
// OpenPipeWireOutput to take; false at once if no PipeWire daemon runs.
bool OpenPipeWireAhead();
// PulseAudio, or PipeWire's server for it where PipeWire's own stream
// cannot open (sound_pulse.cpp).
std::unique_ptr<Output> OpenPulseOutput();
// Connects to that server and makes the stream, corked, for the first
// OpenPulseOutput to take.
void OpenPulseAhead();
// The first ALSA device with outputs (sound_rtaudio.cpp).
std::unique_ptr<Output> OpenAlsaOutput();

} // namespace tpx::audio
