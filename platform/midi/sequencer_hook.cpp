// Linked only into test builds (tpx_midi_sequencer_hook): the service's
// calls of TpxMidiSequencerPath come here (the linker's --wrap), and give
// the path a test has set, or the system's when it has set none.
#include "sequencer_hook.h"

#include "backends.h"

#include <cstdio>
#include <mutex>
#include <string>

extern "C" void __real_TpxMidiSequencerPath(char* path, std::size_t size);
extern "C" void __wrap_TpxMidiSequencerPath(char* path, std::size_t size);

namespace {
struct Hook {
    std::mutex lock;
    bool set = false;
    std::string path;
};

Hook& TheHook()
{
    static Hook* hook = new Hook;
    return *hook;
}
} // namespace

void TpxMidiSetSequencerPath(const char* path)
{
    Hook& hook = TheHook();
    std::lock_guard<std::mutex> guard(hook.lock);
    hook.set = true;
    hook.path = path ? path : "";
}

extern "C" void __wrap_TpxMidiSequencerPath(char* path, std::size_t size)
{
    {
        Hook& hook = TheHook();
        std::lock_guard<std::mutex> guard(hook.lock);
        if (hook.set) {
            std::snprintf(path, size, "%s", hook.path.c_str());
            return;
        }
    }
    __real_TpxMidiSequencerPath(path, size);
}
