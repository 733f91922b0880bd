// The MIDI service when its JACK server is killed and replaced by one of the
// same name, run under with-jackd.sh (whose server names the private ones).
// libjack frees every client of the process at the next open of any client
// once it has seen a server die, and a shutdown callback not yet delivered
// then never comes; the callbacks are held back here (shutdown_hold.cpp) so
// that the next open always comes first. No client that libjack freed may
// be called again, and the service works on the new server.
#include "replaced.h"
#include "service.h"
#include "shutdown_hold.h"
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

TEST(ReplacedServer, NoFreedClientIsCalledAndTheNewServerIsUsed)
{
    const PrivateServerName name("-replaced");
    auto server = std::make_unique<PrivateJackd>(name.Name());
    ASSERT_TRUE(server->Running()) << "harness missed: the private server did not start";
    name.Use();

    auto synth = std::make_unique<Receiver>("Synth", std::vector<std::string>{"in"});
    ASSERT_TRUE(synth->Ok());
    HMIDIOUT h = nullptr;
    ASSERT_NO_FATAL_FAILURE(MidiOnTheFirstServer(h, *synth));

    ASSERT_NO_FATAL_FAILURE(KillHoldingShutdowns(*server, 3000));
    synth->Abandon();

    // The new server of the same name; its start, like any open in the
    // process (the sound output's, here the test's own probe), frees every
    // client libjack still holds.
    server = std::make_unique<PrivateJackd>(name.Name());
    ASSERT_TRUE(server->Running()) << "harness missed: the new server did not start";
    Receiver again("Synth", {"in"});
    ASSERT_TRUE(again.Ok());

    ASSERT_NO_FATAL_FAILURE(MidiOnTheNewServer(h, again));
    EXPECT_EQ(TpxShutdownCallbacksRun(), 0) << "harness missed: a held callback came after all";
    TpxHoldShutdownCallbacks(0);
    again.Close();
}

} // namespace
