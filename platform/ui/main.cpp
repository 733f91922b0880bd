// The process entry of the Linux build.
#include "ahead.h"
#include "entry.h"
#include "service.h"

int main(int argc, char** argv)
{
    // Looking at the MIDI servers takes a while (a JACK client's open): it
    // goes on while the toolkit starts and the window is built.
    tpx::midi::CountAhead();
    // So is the sound output's JACK client: kept ready, deactivated, for
    // the first click. It opens once the count's client has opened: libjack
    // makes its metadata store in /dev/shm when a user's first client opens,
    // and where two processes make it at once, one of them waits 3 s there.
    tpx::audio::OpenAhead(tpx::midi::AwaitCountAhead);
    return tpx::ui::RunProgram(argc, argv, WinMain);
}
