// Linked only into test builds (tpx_midi_sequencer_hook), in place of
// sequencer_path_alsa.cpp: the service asks here for the sequencer device,
// and gets the path a test has set, or the system's when it has set none.
#include "sequencer_hook.h"

#include "systems.h"

#include "immortal.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {
struct Hook {
    std::mutex lock;
    bool set = false;
    std::string path;
};

Hook& TheHook()
{
    static tpx::core::Immortal<Hook> hook;
    return *hook;
}
} // namespace

void tpx::midi::SetSequencerPath(const char* path)
{
    Hook& hook = TheHook();
    std::lock_guard<std::mutex> guard(hook.lock);
    hook.set = true;
    hook.path = path ? path : "";
}

extern "C" void TpxMidiSequencerPath(char* path, std::size_t size)
{
    Hook& hook = TheHook();
    std::lock_guard<std::mutex> guard(hook.lock);
    std::snprintf(path, size, "%s", hook.set ? hook.path.c_str() : tpx::midi::kSequencerDevice);
}
