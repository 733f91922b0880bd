// What the MIDI service's RtMidi backend (midi_rtmidi.cpp) asks of the
// systems under it: the ALSA sequencer (sequencer_alsa.cpp) and the JACK
// server (server_jack.cpp). Nothing here names a type of ALSA or JACK.
#pragma once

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

// A connection to the JACK server that notices when the server goes away.
// RtMidi's own client does not: it keeps queueing messages for a server
// that is gone, and once its queue is full it waits for ever.
struct JackLink;

// The JACK server's link, opened if needed; nullptr without a server.
// Server thread only (see midi_rtmidi.cpp).
std::shared_ptr<JackLink> CurrentJack();

// Whether the server is still there.
bool JackAlive(const JackLink& link);

// The length of one process cycle in seconds, 0 if the server does not say.
double JackCycleSeconds(const JackLink& link);

// The server's frame count at the start of the current cycle.
std::uint32_t JackCycleFrame(const JackLink& link);

// The MIDI input ports, told apart by their names and aliases (the hardware
// bridges name the ALSA port they stand for in an alias).
std::vector<Candidate> JackMidiInputs(JackLink& link);

// The ports connected to a port.
std::vector<std::string> JackConnections(JackLink& link, const std::string& name);

// The port newly connected to `port`, waiting for the server to show it (a
// connection becomes visible with the next cycle); empty after a second.
std::string JackNewConnection(JackLink& link, const std::string& port, const std::vector<std::string>& before);

// Whether a port of ours exists and is connected.
bool JackPortConnected(JackLink& link, const std::string& name);

} // namespace tpx::midi
