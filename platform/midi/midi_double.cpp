// The MIDI output of the test backends: no MIDI system, one device that
// takes every short message at once. Calls are checked as by the real
// service (midi_rtmidi.cpp): handles are numbers kept in a registry, so a
// closed or made-up handle is recognised; a message that is no complete
// short message is refused. What is sent goes to the sink linked in
// (sink.h), stamped with the time of the call.
#include "layer.h"
#include "sink.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>

namespace {

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Registry {
    std::mutex lock;
    std::set<UINT_PTR> open;
    UINT_PTR next = 1;
};

Registry& Reg()
{
    static Registry* reg = new Registry; // calls may come from exit handlers
    return *reg;
}

} // namespace

// The one device is known at once: nothing to count ahead.
void TpxMidiCountAhead(void) {}

UINT WINAPI midiOutGetNumDevs(void)
{
    return 1;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, ULONG_PTR, ULONG_PTR, DWORD fdwOpen)
{
    if (phmo == nullptr)
        return MMSYSERR_INVALPARAM;
    *phmo = nullptr;
    if (fdwOpen != CALLBACK_NULL)
        return MMSYSERR_INVALFLAG;
    if (uDeviceID != 0)
        return MMSYSERR_BADDEVICEID;
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    const UINT_PTR value = reg.next++;
    reg.open.insert(value);
    tpx::midi::SinkOpened(static_cast<unsigned>(value), NowNs());
    *phmo = reinterpret_cast<HMIDIOUT>(value);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT hmo)
{
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(hmo);
    if (reg.open.erase(value) == 0)
        return MMSYSERR_INVALHANDLE;
    tpx::midi::SinkClosed(static_cast<unsigned>(value), NowNs());
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg)
{
    const std::int64_t now = NowNs();
    Registry& reg = Reg();
    std::lock_guard<std::mutex> guard(reg.lock);
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(hmo);
    if (reg.open.count(value) == 0)
        return MMSYSERR_INVALHANDLE;
    unsigned char bytes[3];
    const int count = TpxMidiSplitShortMsg(dwMsg, bytes);
    if (count == 0)
        return MMSYSERR_INVALPARAM;
    tpx::midi::SinkSent(static_cast<unsigned>(value), bytes, count, now);
    return MMSYSERR_NOERROR;
}
