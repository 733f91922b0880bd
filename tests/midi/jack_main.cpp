// The entry of the test programs that run on a JACK server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "service.h"
#include "sequencer_hook.h"

int main(int argc, char** argv)
{
    if (!std::getenv("JACK_DEFAULT_SERVER")) {
        std::fprintf(stderr, "run under tests/support/with-jackd.sh\n");
        return 1;
    }
    tpx::midi::SetSequencerPath("/nonexistent/snd/seq"); // JACK even where ALSA is
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
