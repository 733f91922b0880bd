// The sound output and a MIDI device on one JACK server that is killed and
// replaced by one of the same name, run under with-jackd.sh (whose server
// names the private ones). libjack frees every client of the process at the
// next open of any client once it has seen a server die, and a shutdown
// callback not yet delivered then never comes; the callbacks are held back
// here (shutdown_hold.cpp) so that the next open always comes first. Neither
// service may call a client that libjack freed (a sanitizer build sees it),
// and both work on the new server.
#include "clickwav.h"
#include "jack_recorder.h"
#include "replaced.h"
#include "service.h"
#include "shutdown_hold.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Clients of the tests' own left on a server that was killed: never closed
// (libjack may crash closing them), kept where LeakSanitizer sees them.
std::vector<tpxtest::JackRecorder*>* const g_abandoned = new std::vector<tpxtest::JackRecorder*>;

// Asks for the click every 100 ms until the recorder hears the program's
// ports, for up to `ms`; whether it did.
bool ClickHeard(tpxtest::JackRecorder& rec, int ms)
{
    // The first sound opens the output, whose ports then appear.
    sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), SND_MEMORY | SND_ASYNC);
    if (!rec.ConnectFrom("^tempix", ms))
        return false;
    rec.Start();
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    std::size_t looked = 0;
    while (Clock::now() < until) {
        sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), SND_MEMORY | SND_ASYNC);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::vector<float> l = rec.Samples(0);
        for (; looked < l.size(); ++looked)
            if (l[looked] != 0.0f) {
                rec.Stop();
                return true;
            }
    }
    rec.Stop();
    return false;
}

TEST(SharedServer, SoundAndMidiBothReopenOnTheReplacedServer)
{
    const PrivateServerName name("-shared");
    auto server = std::make_unique<PrivateJackd>(name.Name());
    ASSERT_TRUE(server->Running()) << "harness missed: the private server did not start";
    name.Use();

    auto* rec = new tpxtest::JackRecorder("tpx-recorder", tpxtest::JackRecorder::Kind::Audio, 30, 2);
    ASSERT_TRUE(rec->Ok()) << "harness missed: no recorder";
    auto synth = std::make_unique<Receiver>("Synth", std::vector<std::string>{"in"});
    ASSERT_TRUE(synth->Ok());
    HMIDIOUT h = nullptr;
    ASSERT_NO_FATAL_FAILURE(MidiOnTheFirstServer(h, *synth));
    ASSERT_TRUE(ClickHeard(*rec, 5000)) << "the click before the server was killed";

    ASSERT_NO_FATAL_FAILURE(KillHoldingShutdowns(*server, 4000));
    synth->Abandon();
    g_abandoned->push_back(rec);

    // The new server of the same name; the first open of a client in the
    // process (here the test's recorder) frees every client libjack holds,
    // the sound output's and the MIDI device's among them.
    server = std::make_unique<PrivateJackd>(name.Name());
    ASSERT_TRUE(server->Running()) << "harness missed: the new server did not start";
    auto* again = new tpxtest::JackRecorder("tpx-recorder", tpxtest::JackRecorder::Kind::Audio, 30, 2);
    ASSERT_TRUE(again->Ok()) << "harness missed: no recorder on the new server";
    Receiver synth2("Synth", {"in"});
    ASSERT_TRUE(synth2.Ok());

    // The sound finds its output gone and opens one on the new server.
    EXPECT_TRUE(ClickHeard(*again, 5000)) << "program missed: no click on the new server";

    ASSERT_NO_FATAL_FAILURE(MidiOnTheNewServer(h, synth2));
    EXPECT_EQ(TpxShutdownCallbacksRun(), 0) << "harness missed: a held callback came after all";
    TpxHoldShutdownCallbacks(0);

    synth2.Close();
    delete again;
}

} // namespace
