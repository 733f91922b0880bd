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
    // And once the window is on the screen: the client maps and touches the
    // server's shared memory (105 MiB on jackd), which held up the toolkit's
    // start by half again. A click can only be switched on after that.
    tpx::audio::OpenAhead([] {
        tpx::midi::AwaitCountAhead();
        tpx::ui::AwaitFirstPaint();
    });
    return tpx::ui::RunProgram(argc, argv, WinMain);
}
