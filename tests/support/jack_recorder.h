// A JACK client of the tests' own that records its input ports, audio or
// MIDI, cycle by cycle. Each cycle keeps its frame time and its time in
// microseconds (jack_get_cycle_times), so that what was recorded is timed by
// the server's clock of real time and not by its count of frames, which
// falls behind when the driver runs late on a busy machine.
//
// The recorder notes the cycles it missed itself: one it was not called for
// (a gap in the frame times), and one during which the next cycle began (the
// server counts an XRun of the recorder then, and what it copied may already
// be the next cycle's). Whatever such a cycle shows is the harness's fault,
// not the program's.
#pragma once

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace tpxtest {

// Whether `client`'s server has an output port of `type` whose name matches
// the regular expression `pattern` (the program's: "^tempix:").
bool OutputThere(jack_client_t* client, const char* pattern, const char* type = JACK_DEFAULT_AUDIO_TYPE);
// Connects the first such output port to `input` as soon as there is one
// that takes it; false if none did within `ms`.
bool ConnectFirstOutput(jack_client_t* client, const char* pattern, const char* type, jack_port_t* input, int ms);

// How a cycle follows the one the recorder was called for before it (its
// frame time, its size, its start and the next cycle's start as the server
// predicted it): the frames of the server's cycles that came between them,
// missed, and whether it is that cycle again. The server's frame count may
// start anew while its time runs on (PipeWire's, when another driver takes
// the graph, as the null sink does once a client connects to it, its clock
// a little behind the one before): a cycle that starts when the one before
// it said the next would, or earlier, is no miss, whatever its frame time.
struct CycleStep {
    jack_nframes_t lost = 0;
    bool again = false;
};
CycleStep StepBetween(jack_nframes_t prevFrames, jack_nframes_t prevN, jack_time_t prevUsecs, jack_time_t prevNext,
                      jack_nframes_t frames, jack_time_t usecs);

struct MidiEvent {
    double usecs = 0; // JACK time of the event
    std::size_t size = 0;
    std::array<unsigned char, 3> bytes{};
};

class JackRecorder {
public:
    enum class Kind { Audio, Midi };

    // Opens the client NAME with one input port PORT and activates it; it
    // records up to `seconds` from Start() on. An audio recorder of several
    // channels has a port for each, PORT_1, PORT_2 and so on, all recorded
    // in the same cycles.
    JackRecorder(const char* name, Kind kind, double seconds, int channels = 1, const char* port = "in");
    // An audio recorder with an input port of each of the names `ports`,
    // channel i recorded from port i, all in the same cycles: several
    // sources side by side on one clock.
    JackRecorder(const char* name, double seconds, const std::vector<std::string>& ports);
    ~JackRecorder();
    JackRecorder(const JackRecorder&) = delete;
    JackRecorder& operator=(const JackRecorder&) = delete;

    bool Ok() const { return client_ != nullptr && !ports_.empty() && active_; }
    const char* PortName(int channel = 0) const;
    // Connects the first output ports of the recorder's type whose names
    // match the regular expression `pattern` to the recorder's inputs, one to
    // each channel in the server's order, as soon as there are enough that
    // take the connections; false if they did not within `ms`.
    bool ConnectFrom(const char* pattern, int ms);
    // Connects the first output port of the recorder's type whose name
    // matches `pattern` to the input of `channel` alone, as soon as there is
    // one that takes it; false if none did within `ms`.
    bool ConnectChannelFrom(int channel, const char* pattern, int ms);
    // Whether the input of `channel` has a connection now.
    bool Connected(int channel) const;

    // Recording starts with the next cycle and ends with Stop() or when the
    // room for `seconds` is used up; once a cycle of another size than the
    // first has come (they are not recorded), also when the server's time
    // has run `seconds` and two periods past the first cycle recorded: a
    // change of the period that stays, as a forced quantum on PipeWire,
    // would leave the room unfilled for ever.
    void Start() { on_.store(true, std::memory_order_release); }
    void Stop() { on_.store(false, std::memory_order_release); }
    bool Full() const;
    // Whether the recording ended by the time with its room not filled:
    // the rest of `seconds` is missing, the harness's miss.
    bool EndedShort() const { return timeUp_.load(std::memory_order_acquire) && Cycles() < cycles_.size(); }

    // What was recorded so far (safe while it records).
    std::size_t Cycles() const { return written_.load(std::memory_order_acquire); }
    std::size_t Frames() const { return Cycles() * n_; }
    jack_nframes_t PeriodFrames() const { return n_; }
    unsigned Rate() const { return rate_; }
    std::vector<float> Samples(int channel = 0) const;
    std::vector<MidiEvent> Events() const;
    // Whether the room for MIDI events is used up: later ones are lost.
    bool EventsFull() const { return kind_ == Kind::Midi && eventsWritten_.load() == events_.size(); }
    // JACK time of recorded frame i, in microseconds.
    double UsecsOf(std::size_t frame) const;
    // The recorded frame, with its fraction, that plays at JACK time
    // `usecs`; -1 if it was not recorded (yet).
    double FrameAt(double usecs) const;
    // Recorded cycle i: the server's frame time of its first frame, the
    // frames of the server's cycles the recorder missed just before it (none
    // before the first: the recording had not begun), and
    // whether the next cycle began while it was read (its data may be torn).
    jack_nframes_t FrameTime(std::size_t cycle) const { return cycles_[cycle].frames; }
    jack_nframes_t LostBefore(std::size_t cycle) const { return cycles_[cycle].lost; }
    bool Torn(std::size_t cycle) const { return cycles_[cycle].torn; }
    // The server's cycles the recorder missed itself, lost or torn, from
    // recorded cycle `from` on.
    std::size_t MissedCycles(std::size_t from = 0) const;
    // XRuns the server reported while recording, of any client or of the
    // driver: only the missed cycles above are the recorder's own.
    int ServerXRuns() const { return xruns_.load(); }

private:
    struct Cycle {
        jack_nframes_t frames = 0;
        jack_time_t usecs = 0;
        jack_time_t next = 0;
        jack_nframes_t lost = 0;
        bool torn = false;
    };
    void Open(const char* name, double seconds, const std::vector<std::string>& ports);
    static int Process(jack_nframes_t n, void* self);
    static int XRun(void* self);

    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> ports_;
    bool active_ = false;
    Kind kind_;
    jack_nframes_t n_ = 0;
    unsigned rate_ = 0;
    std::vector<Cycle> cycles_;
    std::vector<std::vector<float>> samples_; // a channel each
    std::vector<MidiEvent> events_;
    std::atomic<bool> on_{false};
    std::atomic<std::size_t> written_{0};
    std::atomic<std::size_t> eventsWritten_{0};
    std::atomic<int> xruns_{0};
    std::atomic<bool> timeUp_{false};
    double seconds_ = 0;
    // Only the process thread touches these.
    bool havePrev_ = false;
    jack_nframes_t prevFrames_ = 0;
    jack_nframes_t prevN_ = 0;
    jack_time_t prevUsecs_ = 0;
    jack_time_t prevNext_ = 0;
    jack_nframes_t skipped_ = 0; // frames of cycles of another size, not recorded
    jack_time_t endUsecs_ = 0;   // the server's time at which the recording ends
    bool otherSize_ = false;     // a cycle of another size came while recording
    bool overflow_ = false;
};

} // namespace tpxtest
