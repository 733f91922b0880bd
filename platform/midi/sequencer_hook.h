// For tests only: the ALSA sequencer device whose presence selects ALSA over
// JACK. Linked into test builds by tpx_midi_sequencer_hook, never into the
// program: tests point it elsewhere to get JACK alone.
#pragma once

namespace tpx::midi {

void SetSequencerPath(const char* path);

} // namespace tpx::midi
