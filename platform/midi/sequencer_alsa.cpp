// The MIDI service on the ALSA sequencer: whether there is one to use.
#include "systems.h"

#include "quiet.h"

#include <alsa/asoundlib.h>

#include <unistd.h>

bool tpx::midi::SequencerUsable(const std::string& path)
{
    if (access(path.c_str(), R_OK | W_OK) != 0)
        return false;
    tpx::quiet::Alsa();
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_close(seq);
    return true;
}
