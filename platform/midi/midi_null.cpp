// The MIDI null backend, for test builds: one device that takes every short
// message and drops it.
#include "port.h"

namespace {

struct NullPort final : tpx::midi::Port {
    bool Present() override { return true; }
    MMRESULT Send(const unsigned char*, int, std::int64_t) override { return MMSYSERR_NOERROR; }
};

} // namespace

bool tpx::midi::CountMeetsServers()
{
    return false;
}

UINT tpx::midi::CountPorts(std::shared_ptr<void>&)
{
    return 1;
}

MMRESULT tpx::midi::OpenPort(UINT id, unsigned, std::unique_ptr<Port>& port)
{
    if (id != 0)
        return MMSYSERR_BADDEVICEID;
    port = std::make_unique<NullPort>();
    return MMSYSERR_NOERROR;
}
