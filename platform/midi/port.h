// The MIDI service's seam: what its portable front (midi.cpp: the midiOut*
// entry points, their checks, the handles, the server thread, the count
// ahead) asks of the backend linked in below it. The program's build links
// the machine's backends (midi_rtmidi.cpp), test builds one of the test
// backends (midi_null.cpp, midi_disk.cpp) instead.
#pragma once

#include "win32.h"

#include <cstdint>
#include <memory>

namespace tpx::midi {

// One open device.
class Port {
public:
    Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    // Closes the device. Server thread: it may wait on a server.
    virtual ~Port() = default;

    // Whether messages still reach the device. Any thread, under the
    // service's lock: it never waits on a server.
    virtual bool Present() = 0;

    // Sends a short message of `count` bytes (1 to 3) that the caller asked
    // for at `ns` (the monotonic clock, nanoseconds). Any thread, under the
    // service's lock: it never waits on a server.
    virtual MMRESULT Send(const unsigned char* bytes, int count, std::int64_t ns) = 0;

    // Server thread, right before the device is closed: lets what was sent
    // leave first.
    virtual void Drain() {}
};

// Whether a count is worth a process of its own (tpx::midi::CountAhead): it
// meets servers that may not answer in time.
bool CountMeetsServers();

// The devices there are now. `keep` holds what the count opened and may be
// let go later, once the count has been answered: closing a client can take
// a while more. Server thread, or a process of its own.
UINT CountPorts(std::shared_ptr<void>& keep);

// Opens device `id` as handle `handle` (a number never used twice, for the
// test backends' logs). Server thread. On failure `port` is left empty.
MMRESULT OpenPort(UINT id, unsigned handle, std::unique_ptr<Port>& port);

} // namespace tpx::midi
