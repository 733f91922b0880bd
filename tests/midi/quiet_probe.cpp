// Goes through the MIDI service as the program does at start and on one
// click, and prints the results: count, open, note-on, note-off, close.
#include "service.h"
#include "sequencer_hook.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc > 1)
        tpx::midi::SetSequencerPath(argv[1]);
    const UINT count = midiOutGetNumDevs();
    HMIDIOUT h = nullptr;
    const MMRESULT open = midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL);
    const MMRESULT on = midiOutShortMsg(h, 0x00404B99);
    const MMRESULT off = midiOutShortMsg(h, 0x00004B99);
    const MMRESULT close = midiOutClose(h);
    char text[500];
    midiOutGetErrorTextA(open, text, sizeof text);
    std::printf("%u %u %u %u %u\n", count, open, on, off, close);
    return 0;
}
