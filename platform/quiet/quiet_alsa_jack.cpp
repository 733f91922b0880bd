/*
 * Registers handlers with empty bodies in ALSA and JACK, each library once per process through its
 * own once_flag, so that messages passed to them vanish.
 */
#include "quiet.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <mutex>

namespace {
void DropJack(const char*) {}
void DropAlsa(const char*, int, const char*, int, const char*, ...) {}
} // namespace

void TpxQuietenAlsa()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(DropAlsa); });
}

void TpxQuietenJack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(DropJack);
        jack_set_info_function(DropJack);
    });
}
