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
    // the first click.
    tpx::audio::OpenAhead();
    return tpx::ui::RunProgram(argc, argv, WinMain);
}
