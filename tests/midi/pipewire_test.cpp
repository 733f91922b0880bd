// MIDI on PipeWire's JACK, run as `pw-jack` inside with-pipewire.sh (a
// desktop's session with no JACK server of its own): with a MIDI input of
// the test's own the service offers one device, and every note sent arrives,
// in order, each note-on with its note-off, while the graph's quantum changes
// under it as it does when a low-latency program comes and goes; without
// any MIDI input it offers none, and says so without waiting on the server.
// Where the notes land is the benchmark's (bench/midi/placement_bench.cpp).
//
// PipeWire's libjack runs no process callback of a client in the cycles
// between a new quantum and the moment that client's own thread has taken
// it; every client skips the first cycle at the new size, and a busy machine
// makes one client skip more than another. What our client wrote into a
// cycle that the synthesizer's client skipped never reaches it; in a cycle
// our client skips, PipeWire hands on what our port held in its last cycle
// once more. Both are the server's, not the program's: the synthesizer notes
// the cycles it was not called for, and a note lost where it skipped more
// than that first cycle, or repeated in its first cycle after a skip, is
// said, not failed.
#include "sequencer_hook.h"
#include "service.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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
        std::size_t cycle = 0; // the index of the cycle it came in
    };
    // One process callback: the first frame of its cycle and its size.
    struct Call {
        std::uint32_t frame = 0;
        std::uint32_t frames = 0;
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
    std::vector<Call> Cycles() const
    {
        return {cycles_.begin(), cycles_.begin() + static_cast<std::ptrdiff_t>(cycleCount_.load())};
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
    static constexpr std::size_t kCycles = 1 << 15; // three minutes at 256 frames
    static constexpr std::size_t kSizes = 8;

    static int Process(jack_nframes_t n, void* self) { return static_cast<Synth*>(self)->Cycle(n), 0; }
    void Cycle(jack_nframes_t n)
    {
        for (std::size_t i = 0; i < kSizes; ++i) {
            std::uint32_t seen = sizes_[i].load();
            if (seen == n || (seen == 0 && sizes_[i].compare_exchange_strong(seen, n)))
                break;
        }
        const std::size_t cycle = cycleCount_.load();
        if (cycle == kCycles) {
            overflow_.store(true);
            return;
        }
        cycles_[cycle] = {jack_last_frame_time(client_), n};
        cycleCount_.store(cycle + 1);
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
            e.cycle = cycle;
        }
        count_.store(at);
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool active_ = false;
    std::array<Event, kEvents> events_{};
    std::atomic<std::size_t> count_{0};
    std::array<Call, kCycles> cycles_{};
    std::atomic<std::size_t> cycleCount_{0};
    std::atomic<bool> overflow_{false};
    std::array<std::atomic<std::uint32_t>, kSizes> sizes_{};
};

// The most cycles the synthesizer was not called for in a row, from after
// cycle `from` up to cycle `to` (the index of the cycles it was called for;
// `to` may be one past the last): counted from the frames between them, in
// cycles of the size after the gap.
std::uint32_t SkippedBetween(const std::vector<Synth::Call>& cycles, std::size_t from, std::size_t to)
{
    std::uint32_t most = 0;
    for (std::size_t i = from + 1; i <= to && i < cycles.size(); ++i) {
        const std::uint32_t end = cycles[i - 1].frame + cycles[i - 1].frames;
        const auto gap = static_cast<std::int32_t>(cycles[i].frame - end);
        if (gap > 0 && cycles[i].frames > 0)
            most = std::max(most, static_cast<std::uint32_t>(gap) / cycles[i].frames);
    }
    return most;
}

// Whether got[p] is one of the messages that came in the cycle of got[last].
bool Repeats(const std::vector<Synth::Event>& got, std::ptrdiff_t last, std::size_t p)
{
    for (std::ptrdiff_t i = last; i >= 0 && got[i].cycle == got[last].cycle; --i)
        if (got[i].size == got[p].size && got[i].bytes == got[p].bytes)
            return true;
    return false;
}

std::string Bytes(const Synth::Event& e)
{
    std::string s;
    for (std::size_t i = 0; i < e.size; ++i)
        s += (i ? " " : "") + std::to_string(int(e.bytes[i]));
    return s;
}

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
    const std::vector<Synth::Call> cycles = synth.Cycles();
    // The expected messages in order: each note-on with its note-off right
    // after it; PipeWire hands a note-on of velocity 0 on as a note-off (0x89).
    auto matches = [&](const Synth::Event& e, std::size_t m) {
        const unsigned char note = notes[m / 2];
        if (m % 2 == 0)
            return e.size == 3 && e.bytes[0] == 0x99 && e.bytes[1] == note && e.bytes[2] == 0x40;
        return e.size == 3 && e.bytes[1] == note && ((e.bytes[0] == 0x99 && e.bytes[2] == 0) || e.bytes[0] == 0x89);
    };
    std::size_t p = 0;
    std::ptrdiff_t last = -1; // the message matched last, in `got`
    for (std::size_t m = 0; m < 2 * notes.size(); ++m) {
        if (p < got.size() && matches(got[p], m)) {
            last = static_cast<std::ptrdiff_t>(p++);
            continue;
        }
        // What the server handed on once more in a cycle our client skipped:
        // a message of the cycle matched last, again after a skipped cycle.
        while (p < got.size() && last >= 0 && SkippedBetween(cycles, got[last].cycle, got[p].cycle) >= 1 &&
               Repeats(got, last, p)) {
            std::printf("the server missed: message %zu came again in cycle %zu (frame %u) after a cycle the "
                        "synthesizer was not called for\n",
                        p, got[p].cycle, cycles[got[p].cycle].frame);
            ++p;
        }
        if (p < got.size() && matches(got[p], m)) {
            last = static_cast<std::ptrdiff_t>(p++);
            continue;
        }
        // Lost: the server's only where the synthesizer was not called for
        // more than the one cycle every client skips at a new quantum, where
        // this message was due.
        const std::size_t from = last >= 0 ? got[last].cycle : 0;
        const std::size_t to = p < got.size() ? got[p].cycle : cycles.size();
        const std::uint32_t skipped = SkippedBetween(cycles, from, to);
        if (skipped >= 2) {
            std::printf("the server missed: %s of note %zu did not come; the synthesizer was not called for %u "
                        "cycles where it was due\n",
                        m % 2 ? "the note-off" : "the note-on", m / 2, skipped);
            continue;
        }
        ADD_FAILURE() << "program missed: " << (m % 2 ? "the note-off" : "the note-on") << " of note " << m / 2
                      << (p < got.size() ? ", got " + Bytes(got[p]) : ", got nothing more")
                      << " (the synthesizer missed " << skipped << " cycle(s) there)";
        return;
    }
    EXPECT_EQ(p, got.size()) << "program missed: every note-on and note-off arrives once, got "
                             << (p < got.size() ? Bytes(got[p]) : "") << " more";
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
