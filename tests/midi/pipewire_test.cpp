// MIDI on PipeWire's JACK, run as `pw-jack` inside with-pipewire.sh (a
// desktop's session with no JACK server of its own): with a MIDI input of
// the test's own the service offers one device, and every note sent arrives,
// in order, each note-on with its note-off, while the graph's quantum changes
// under it as it does when a low-latency program comes and goes; without
// any MIDI input it offers none, and says so without waiting on the server.
// Where the notes land is the benchmark's (bench/midi/placement_bench.cpp).
#include "sequencer_hook.h"
#include "service.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A synthesizer's MIDI input that takes cycles of any size.
class Synth {
public:
    struct Event {
        std::array<unsigned char, 3> bytes{};
        std::size_t size = 0;
    };

    Synth()
    {
        client_ = jack_client_open("Synth", JackNoStartServer, nullptr);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, Process, this);
        active_ = port_ && jack_activate(client_) == 0;
    }
    ~Synth()
    {
        if (client_) {
            if (active_)
                jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    bool Ok() const { return active_; }
    std::vector<Event> Events() const
    {
        return {events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(count_.load())};
    }
    bool Overflowed() const { return overflow_.load(); }
    bool Saw(std::uint32_t frames) const
    {
        for (std::size_t i = 0; i < kSizes; ++i)
            if (sizes_[i].load() == frames)
                return true;
        return false;
    }

private:
    static constexpr std::size_t kEvents = 4096;
    static constexpr std::size_t kSizes = 8;

    static int Process(jack_nframes_t n, void* self) { return static_cast<Synth*>(self)->Cycle(n), 0; }
    void Cycle(jack_nframes_t n)
    {
        for (std::size_t i = 0; i < kSizes; ++i) {
            std::uint32_t seen = sizes_[i].load();
            if (seen == n || (seen == 0 && sizes_[i].compare_exchange_strong(seen, n)))
                break;
        }
        void* buffer = jack_port_get_buffer(port_, n);
        std::size_t at = count_.load();
        const jack_nframes_t k = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < k; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) != 0)
                continue;
            if (at == kEvents) {
                overflow_.store(true);
                break;
            }
            Event& e = events_[at++];
            e.size = std::min<std::size_t>(ev.size, e.bytes.size());
            std::copy(ev.buffer, ev.buffer + e.size, e.bytes.begin());
        }
        count_.store(at);
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool active_ = false;
    std::array<Event, kEvents> events_{};
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> overflow_{false};
    std::array<std::atomic<std::uint32_t>, kSizes> sizes_{};
};

// Forces the graph's quantum (0 gives it back to the graph).
bool ForceQuantum(int frames)
{
    const std::string cmd =
        "pw-metadata -n settings 0 clock.force-quantum " + std::to_string(frames) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST(PipeWireJack, NoMidiInputNoDevice)
{
    const auto t0 = Clock::now();
    EXPECT_EQ(midiOutGetNumDevs(), 0u) << "program missed: a device without a MIDI input";
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // The service gives a server 0.4 s to answer; a second leaves room for a
    // busy machine. A count that took longer waited on a server that answers.
    EXPECT_LT(ms, 1000) << "program missed: the count waited " << ms << " ms on a server that answers";
    HMIDIOUT h = nullptr;
    EXPECT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
}

TEST(PipeWireJack, EveryNoteArrivesAcrossQuantumChanges)
{
    Synth synth;
    ASSERT_TRUE(synth.Ok()) << "harness missed: no MIDI input on PipeWire's JACK";
    ASSERT_EQ(midiOutGetNumDevs(), 1u) << "program missed: the MIDI input";
    HMIDIOUT h = nullptr;
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

    // Notes on an uneven beat (the gaps walk through the cycles), the
    // quantum forced small, large, and given back between them.
    std::vector<unsigned char> notes;
    int k = 0;
    for (int quantum : {256, 2048, 0, 2048, 256, 0}) {
        if (!ForceQuantum(quantum)) {
            midiOutClose(h);
            FAIL() << "harness missed: pw-metadata could not set the quantum";
        }
        for (int i = 0; i < 12; ++i, ++k) {
            std::this_thread::sleep_for(std::chrono::microseconds(20000 + (k * 7919) % 45000));
            const auto note = static_cast<unsigned char>(35 + k % 47);
            ASSERT_EQ(midiOutShortMsg(h, 0x00400099u | (static_cast<DWORD>(note) << 8)), MMSYSERR_NOERROR);
            ASSERT_EQ(midiOutShortMsg(h, 0x00000099u | (static_cast<DWORD>(note) << 8)), MMSYSERR_NOERROR);
            notes.push_back(note);
        }
    }
    EXPECT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    ForceQuantum(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    ASSERT_FALSE(synth.Overflowed()) << "harness missed: the synthesizer's buffer is full";
    if (!synth.Saw(256) || !synth.Saw(2048))
        GTEST_SKIP() << "harness missed: the graph did not run at the forced quanta";
    const std::vector<Synth::Event> got = synth.Events();
    ASSERT_EQ(got.size(), 2 * notes.size()) << "program missed: every note-on and note-off arrives once";
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const Synth::Event& on = got[2 * i];
        const Synth::Event& off = got[2 * i + 1];
        EXPECT_EQ(std::vector<unsigned char>(on.bytes.begin(), on.bytes.begin() + on.size),
                  (std::vector<unsigned char>{0x99, notes[i], 0x40}))
            << "program missed: note-on " << i;
        // PipeWire hands a note-on of velocity 0 on as a note-off (0x89).
        const bool offOk = off.size == 3 && off.bytes[1] == notes[i] &&
                           ((off.bytes[0] == 0x99 && off.bytes[2] == 0) || off.bytes[0] == 0x89);
        EXPECT_TRUE(offOk) << "program missed: the note-off of note " << i << " right after its note-on, got "
                           << int(off.bytes[0]) << " " << int(off.bytes[1]) << " " << int(off.bytes[2]);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("PIPEWIRE_RUNTIME_DIR")) {
        std::fprintf(stderr, "harness missed: run as pw-jack inside tests/support/with-pipewire.sh\n");
        return 1;
    }
    tpx::midi::SetSequencerPath("/nonexistent/snd/seq"); // JACK even where ALSA is
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
