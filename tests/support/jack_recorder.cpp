/*
 * Records a JACK client's input ports into buffers allocated before the client is activated, and
 * provides helpers that wait for ports and judge how one server cycle follows another. The process
 * callback is the only writer of the recording: it fills a cycle's slot, then raises an atomic
 * count with release order. The reading methods load that count with acquire order first and look
 * only at what lies below it, so they can run while recording goes on. Ports are opened first,
 * then connected, then recorded between Start() and Stop(), and frame positions are turned into
 * server time through each cycle's own start and predicted end.
 */
#include "jack_recorder.h"

#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace tpxtest {

namespace {
// Room for MIDI events is set aside once at opening, so the process callback never has to grow the
// vector while readers may be copying from it.
constexpr std::size_t kMaxEvents = 8192;
}

bool OutputThere(jack_client_t* client, const char* pattern, const char* type)
{
    // The list ends with a null pointer and may itself be null when nothing matches, so both are
    // tested; the caller owns the array and frees it.
    const char** ports = jack_get_ports(client, pattern, type, JackPortIsOutput);
    const bool there = ports != nullptr && ports[0] != nullptr;
    jack_free(ports);
    return there;
}

bool ConnectFirstOutput(jack_client_t* client, const char* pattern, const char* type, jack_port_t* input, int ms)
{
    // The body runs before the clock is looked at, so even `ms` of 0 makes one attempt. The ports
    // are listed anew on each round, because the wanted one may appear only later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        const char** ports = jack_get_ports(client, pattern, type, JackPortIsOutput);
        const bool done =
            ports != nullptr && ports[0] != nullptr && jack_connect(client, ports[0], jack_port_name(input)) == 0;
        jack_free(ports);
        if (done)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

CycleStep StepBetween(jack_nframes_t prevFrames, jack_nframes_t prevN, jack_time_t prevUsecs, jack_time_t prevNext,
                      jack_nframes_t frames, jack_time_t usecs)
{
    // For example, from frame 4096 to 7168 is a step of 3072; with 1024 frames in the earlier
    // cycle, 2048 were missed, provided the time agrees below.
    const jack_nframes_t step = frames - prevFrames; // modulo 2^32, as the server's count wraps
    if (step == prevN)
        return {};
    if (frames == prevFrames)
        return {0, true};
    // A predicted end that is not after the start gives 0, which is caught below before anything
    // is divided by it. The times are unsigned, so lateness is taken in double: a cycle that
    // starts early must come out negative, not huge.
    const double period = prevNext > prevUsecs ? static_cast<double>(prevNext - prevUsecs) : 0.0;
    const double late = static_cast<double>(usecs) - static_cast<double>(prevNext);
    // On time, or before it (another driver's clock): the count started anew.
    if (period <= 0.0 || late < period / 2)
        return {};
    // A count that fell back gives a step near 2^32 after the wrap, so only gaps below 2^30 frames
    // are believed. Otherwise time decides: a cycle 64000 us late with a period of 21333 us rounds
    // to 3 missed cycles, 3072 frames of 1024 each.
    if (step > prevN && step - prevN < (1u << 30))
        return {step - prevN, false};
    // Missed cycles under a count that started anew: as many as the time holds.
    return {late > 0 ? static_cast<jack_nframes_t>(std::llround(late / period)) * prevN : 0u, false};
}

JackRecorder::JackRecorder(const char* name, Kind kind, double seconds, int channels, const char* portName)
    : kind_(kind)
{
    // Returning here leaves `client_` null, so Ok() is false and the destructor has nothing to
    // close. MIDI is held to one channel because the callback reads events from the first port
    // only.
    if (channels < 1 || (kind == Kind::Midi && channels != 1))
        return;
    std::vector<std::string> ports;
    for (int c = 0; c < channels; ++c) {
        char port[64];
        if (channels == 1)
            std::snprintf(port, sizeof port, "%s", portName);
        else
            std::snprintf(port, sizeof port, "%s_%d", portName, c + 1);
        ports.emplace_back(port);
    }
    Open(name, seconds, ports);
}

JackRecorder::JackRecorder(const char* name, double seconds, const std::vector<std::string>& ports) : kind_(Kind::Audio)
{
    if (!ports.empty())
        Open(name, seconds, ports);
}

void JackRecorder::Open(const char* name, double seconds, const std::vector<std::string>& ports)
{
    client_ = jack_client_open(name, JackNoStartServer, nullptr);
    if (client_ == nullptr)
        return;
    // Either all ports register or none count: emptying `ports_` makes Ok() false, while the
    // client stays open until the destructor closes it.
    for (const std::string& port : ports) {
        jack_port_t* p = jack_port_register(client_, port.c_str(),
                                            kind_ == Kind::Audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE,
                                            JackPortIsInput, 0);
        if (p == nullptr) {
            ports_.clear();
            return;
        }
        ports_.push_back(p);
    }
    seconds_ = seconds;
    n_ = jack_get_buffer_size(client_);
    rate_ = jack_get_sample_rate(client_);
    // Rounded up, with one cycle to spare: 0.5 s at 48000 Hz in periods of 1024 is 23.4 cycles, so
    // 24 and one more, 25.
    const std::size_t cycles = static_cast<std::size_t>(std::ceil(seconds * rate_ / n_)) + 1;
    cycles_.assign(cycles, Cycle{});
    if (kind_ == Kind::Audio)
        samples_.assign(ports_.size(), std::vector<float>(cycles * n_, 0.0f));
    else
        events_.assign(kMaxEvents, MidiEvent{});
    // Callbacks are set before activation, and after the buffers have their final size, since the
    // callback may run as soon as the client is active.
    jack_set_process_callback(client_, Process, this);
    jack_set_xrun_callback(client_, XRun, this);
    active_ = jack_activate(client_) == 0;
}

JackRecorder::~JackRecorder()
{
    if (client_ != nullptr) {
        if (active_)
            jack_deactivate(client_);
        jack_client_close(client_);
    }
}

const char* JackRecorder::PortName(int channel) const
{
    return channel >= 0 && static_cast<std::size_t>(channel) < ports_.size()
               ? jack_port_name(ports_[static_cast<std::size_t>(channel)])
               : "";
}

bool JackRecorder::ConnectFrom(const char* pattern, int ms)
{
    if (!Ok())
        return false;
    const char* type = kind_ == Kind::Audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Remembers which channels succeeded, so a later round tries only the rest; connecting a pair
    // again would be reported as an error and the loop would never finish.
    std::vector<bool> connected(ports_.size(), false);
    while (std::chrono::steady_clock::now() < until) {
        const char** ports = jack_get_ports(client_, pattern, type, JackPortIsOutput);
        std::size_t found = 0;
        while (ports != nullptr && ports[found] != nullptr)
            ++found;
        bool done = true;
        for (std::size_t c = 0; c < ports_.size(); ++c) {
            // Channel c takes the port at index c of the current list, so it waits until the list
            // is long enough.
            if (!connected[c] && c < found)
                connected[c] = jack_connect(client_, ports[c], PortName(static_cast<int>(c))) == 0;
            done = done && connected[c];
        }
        jack_free(ports);
        if (done)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

bool JackRecorder::ConnectChannelFrom(int channel, const char* pattern, int ms)
{
    if (!Ok() || channel < 0 || static_cast<std::size_t>(channel) >= ports_.size())
        return false;
    const char* type = kind_ == Kind::Audio ? JACK_DEFAULT_AUDIO_TYPE : JACK_DEFAULT_MIDI_TYPE;
    return ConnectFirstOutput(client_, pattern, type, ports_[static_cast<std::size_t>(channel)], ms);
}

bool JackRecorder::Connected(int channel) const
{
    return Ok() && channel >= 0 && static_cast<std::size_t>(channel) < ports_.size() &&
           jack_port_connected(ports_[static_cast<std::size_t>(channel)]) > 0;
}

bool JackRecorder::Full() const
{
    // The second condition covers a recording that ended by time with slots still free.
    return Cycles() == cycles_.size() || timeUp_.load(std::memory_order_acquire);
}

int JackRecorder::Process(jack_nframes_t n, void* self)
{
    JackRecorder* r = static_cast<JackRecorder*>(self);
    jack_nframes_t frames = 0;
    jack_time_t usecs = 0, next = 0;
    float period = 0;
    jack_get_cycle_times(r->client_, &frames, &usecs, &next, &period);
    // Cycles of the server's that this client was not called for, or a
    // second call in the same cycle.
    const CycleStep step =
        r->havePrev_ ? StepBetween(r->prevFrames_, r->prevN_, r->prevUsecs_, r->prevNext_, frames, usecs) : CycleStep{};
    // Kept up to date even when nothing is recorded, so that the next step is measured from the
    // cycle just before it and not from some older one.
    r->havePrev_ = true;
    r->prevFrames_ = frames;
    r->prevN_ = n;
    r->prevUsecs_ = usecs;
    r->prevNext_ = next;
    // Relaxed order is enough, as this thread alone changes the count.
    const std::size_t at = r->written_.load(std::memory_order_relaxed);
    if (!r->on_.load(std::memory_order_acquire) || at >= r->cycles_.size())
        return 0;
    // Once the period has changed, the room may never fill: the recording
    // ends by the server's time, two periods after the room would have.
    if (at > 0 && r->otherSize_ && usecs >= r->endUsecs_) {
        r->timeUp_.store(true, std::memory_order_release);
        return 0;
    }
    if (n != r->n_) {
        // A cycle of another size is not recorded: missed, once recording.
        if (at > 0) {
            // Carried over to the next recorded cycle, whose `lost` takes in these frames.
            r->skipped_ += n;
            r->otherSize_ = true;
        }
        return 0;
    }

    const bool again = step.again;
    // What the server ran before the recording began is not missed.
    Cycle c{frames, usecs, next, at == 0 ? 0 : step.lost + r->skipped_, false};
    r->skipped_ = 0;
    // With 0.5 s and a period of 21333 us, the end lies 542666 us after the start of the first
    // recorded cycle.
    if (at == 0)
        r->endUsecs_ = usecs + static_cast<jack_time_t>(std::llround(r->seconds_ * 1e6)) + 2 * (next - usecs);
    if (r->kind_ == Kind::Audio) {
        for (std::size_t ch = 0; ch < r->ports_.size(); ++ch) {
            const float* in = static_cast<const float*>(jack_port_get_buffer(r->ports_[ch], n));
            std::copy(in, in + n, r->samples_[ch].begin() + static_cast<std::ptrdiff_t>(at * n));
        }
    } else {
        void* buffer = jack_port_get_buffer(r->ports_[0], n);
        std::size_t e = r->eventsWritten_.load(std::memory_order_relaxed);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t ev;
            if (jack_midi_event_get(&ev, buffer, i) != 0)
                continue;
            if (e == r->events_.size()) {
                // Never reset, so this cycle and all recorded after it are marked torn and show up
                // in MissedCycles().
                r->overflow_ = true;
                break;
            }
            MidiEvent& m = r->events_[e++];
            // The event's frame offset is scaled to the cycle's length in time: offset 512 of 1024
            // in a cycle of 21333 us lies 10666.5 us after its start.
            m.usecs = static_cast<double>(usecs) +
                      static_cast<double>(ev.time) * static_cast<double>(next - usecs) / static_cast<double>(n);
            // Longer messages, such as system exclusive ones, keep only their first three bytes.
            m.size = std::min<std::size_t>(ev.size, m.bytes.size());
            std::copy(ev.buffer, ev.buffer + m.size, m.bytes.begin());
        }
        r->eventsWritten_.store(e, std::memory_order_release);
    }
    // The next cycle began while this one was read: its buffer may hold the
    // next cycle's data already.
    c.torn = again || r->overflow_ || jack_last_frame_time(r->client_) != frames;
    // The slot must be complete before the count is raised, or a reader could see a cycle whose
    // samples or times are not there yet.
    r->cycles_[at] = c;
    r->written_.store(at + 1, std::memory_order_release);
    return 0;
}

int JackRecorder::XRun(void* self)
{
    JackRecorder* r = static_cast<JackRecorder*>(self);
    // XRuns outside a recording are not counted.
    if (r->on_.load(std::memory_order_acquire))
        ++r->xruns_;
    return 0;
}

std::vector<float> JackRecorder::Samples(int channel) const
{
    if (channel < 0 || static_cast<std::size_t>(channel) >= samples_.size())
        return {};
    const std::vector<float>& s = samples_[static_cast<std::size_t>(channel)];
    // The count is read once, so samples added during the copy are left out.
    const std::size_t n = std::min(Frames(), s.size());
    return std::vector<float>(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<MidiEvent> JackRecorder::Events() const
{
    const std::size_t n = eventsWritten_.load(std::memory_order_acquire);
    return std::vector<MidiEvent>(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(n));
}

double JackRecorder::UsecsOf(std::size_t frame) const
{
    // At least one cycle must have been recorded, since the index of the last one is taken from
    // the count less one.
    const Cycle& c = cycles_[std::min(frame / n_, Cycles() - 1)];
    return static_cast<double>(c.usecs) +
           static_cast<double>(frame % n_) * static_cast<double>(c.next - c.usecs) / static_cast<double>(n_);
}

double JackRecorder::FrameAt(double usecs) const
{
    const std::size_t n = Cycles();
    for (std::size_t c = 0; c + 1 < n; ++c) {
        // A cycle is searched only once its successor is recorded, so a time within the latest
        // cycle gives -1 for now. The first successor that starts after `usecs` marks the cycle
        // before it as the one wanted.
        if (static_cast<double>(cycles_[c + 1].usecs) > usecs) {
            const Cycle& k = cycles_[c];
            if (usecs < static_cast<double>(k.usecs))
                return -1;
            return static_cast<double>(c * n_) + (usecs - static_cast<double>(k.usecs)) * static_cast<double>(n_) /
                                                     static_cast<double>(k.next - k.usecs);
        }
    }
    return -1;
}

std::size_t JackRecorder::MissedCycles(std::size_t from) const
{
    const std::size_t n = Cycles();
    std::size_t missed = 0;
    // A torn cycle counts as one, and lost frames count in whole periods: a torn cycle with 2048
    // frames lost before it, at 1024 a period, adds 3.
    for (std::size_t i = from; i < n; ++i)
        missed += cycles_[i].torn + cycles_[i].lost / n_;
    return missed;
}

} // namespace tpxtest
