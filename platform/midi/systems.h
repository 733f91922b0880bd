// What the machine's MIDI backends (midi_rtmidi.cpp) ask of the systems
// under them: the ALSA sequencer (sequencer_alsa.cpp) and the JACK server
// (midi_jack.cpp). Nothing here names a type of ALSA or JACK.
#pragma once

#include "port.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tpx::midi {

// A destination port as a backend lists it.
struct Candidate {
    std::string name;
    bool through; // a pass-through port, which sounds nothing itself
};

// Whether a port name marks a pass-through port ("Midi Through").
bool IsPassThrough(std::string name);

// --- ALSA sequencer ---

// Whether the sequencer device at `path` is there and a client can open it.
bool SequencerUsable(const std::string& path);

// The sequencer device whose presence selects ALSA over JACK.
inline constexpr const char* kSequencerDevice = "/dev/snd/seq";

} // namespace tpx::midi

// The sequencer device to look for, cut to `size` bytes with its
// terminator: kSequencerDevice (sequencer_path_alsa.cpp). Test builds link
// sequencer_hook.cpp in its place, which lets a test choose another.
extern "C" void TpxMidiSequencerPath(char* path, std::size_t size);

namespace tpx::midi {

// --- JACK ---

// The layer's client on the JACK server (midi_jack.cpp).
struct JackLink;

// The JACK server's client, opened if needed; nullptr without a server.
// Server thread only (see midi.cpp), or a process of its own.
std::shared_ptr<JackLink> CurrentJack();

// The MIDI input ports, told apart by their names and aliases (the hardware
// bridges name the ALSA port they stand for in an alias).
std::vector<Candidate> JackMidiInputs(JackLink& link);

// How many devices the server has.
UINT JackCount(JackLink& link);

// Opens the device whose input is `dest`: an output port of the link's
// client connected to it.
MMRESULT JackOpen(const std::shared_ptr<JackLink>& link, const std::string& dest, std::unique_ptr<Port>& port);

} // namespace tpx::midi
