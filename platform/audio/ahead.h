// For the process entry: the sound output's preparation, begun at start.
#pragma once

namespace tpx::audio {

// Begins, on a thread of its own, what lets the first sound's output open
// at once (a JACK client, deactivated and without ports, where a JACK
// server runs), so that the first click of the first run sounds on time.
// Returns at once. The thread first calls `first` (when given): what must
// be done before the output's own open begins.
void OpenAhead(void (*first)() = nullptr);

} // namespace tpx::audio
