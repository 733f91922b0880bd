// The sound service's null output, for test builds: every sound is accepted
// and played to the end on the monotonic clock, and nothing is heard or kept.
#include "clocked.h"

void tpx::audio::PrepareOutputs() {}

void tpx::audio::OpenOutputAhead() {}

std::unique_ptr<tpx::audio::Output> tpx::audio::OpenOutput()
{
    return std::make_unique<ClockedOutput>(nullptr);
}
