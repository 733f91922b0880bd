// ALSA and JACK print their complaints on stderr; a program without sound or
// MIDI has nothing to complain about. These drop them, from the first call
// on, for the whole process. Any thread may call them, as often as it likes.
#pragma once

namespace tpx::quiet {

void Alsa();
void Jack();

// RtAudio and RtMidi write some of their complaints straight to std::cerr,
// past their error callbacks (RtMidi before one can be set at all: from its
// constructors). Nothing else in the program writes to std::cerr.
void Cerr();

} // namespace tpx::quiet
