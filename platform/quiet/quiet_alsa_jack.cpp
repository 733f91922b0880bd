#include "quiet.h"

#include "hub.h"

#include <alsa/asoundlib.h>

#include <mutex>

namespace {
void DropAlsa(const char*, int, const char*, int, const char*, ...) {}
} // namespace

void tpx::quiet::Alsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(DropAlsa); });
}

// The JACK owner's functions: they also watch for libjack's cleanup.
void tpx::quiet::Jack()
{
    tpx::jack::Quieten();
}
