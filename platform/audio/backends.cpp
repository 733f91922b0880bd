// The program's outputs, tried in the order of kBackends: a JACK server when
// one runs, else PipeWire through its own stream, else PulseAudio (or
// PipeWire's server for it, where PipeWire's own stream cannot open), else
// ALSA. A backend that is not there answers at once, so the desktop's server
// is used without delay where no JACK server runs.
#include "backends.h"
#include "quiet.h"

namespace {

using Open = std::unique_ptr<tpx::audio::Output> (*)();

constexpr Open kBackends[] = {tpx::audio::OpenJackOutput, tpx::audio::OpenPipeWireOutput, tpx::audio::OpenPulseOutput,
                              tpx::audio::OpenAlsaOutput};

} // namespace

// The libraries under the outputs print their complaints on stderr; a
// program without sound has nothing to complain about.
void tpx::audio::PrepareOutputs()
{
    tpx::quiet::Jack();
    tpx::quiet::Alsa();
    tpx::quiet::Cerr();
}

// The output the first open will find, made ready: a JACK client where a
// JACK server runs, else an inactive PipeWire stream, else a corked
// PulseAudio stream.
void tpx::audio::OpenOutputAhead()
{
    if (!OpenJackAhead() && !OpenPipeWireAhead())
        OpenPulseAhead();
}

std::unique_ptr<tpx::audio::Output> tpx::audio::OpenOutput()
{
    for (Open open : kBackends)
        if (auto out = open())
            return out;
    return nullptr;
}
