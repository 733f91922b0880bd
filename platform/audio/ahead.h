// For the process entry: the sound output's preparation, begun at start.
#pragma once

namespace tpx::audio {

// Begins, on a thread of its own, what lets the first sound's output open
// at once (a JACK client, deactivated and without ports, where a JACK
// server runs), so that the first click of the first run sounds on time.
// Returns at once.
void OpenAhead();

} // namespace tpx::audio
