// The ALSA sequencer device the MIDI service looks for. A file of its own:
// test builds link sequencer_hook.cpp, which defines the same function, and
// the linker then takes nothing of this file from the service's library.
#include "systems.h"

#include <cstdio>

extern "C" void TpxMidiSequencerPath(char* path, std::size_t size)
{
    std::snprintf(path, size, "%s", tpx::midi::kSequencerDevice);
}
