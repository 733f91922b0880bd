// The least a JACK metronome can cost on this machine, in steps, so that what
// Tempix spends while it clicks has a floor measured in the same seconds on
// the same server (bench/idle/floor.sh runs them side by side):
//   jack      a JACK client with one output port whose process callback
//             writes a click into the period where one falls and silence
//             elsewhere, as klick does
//   sleep     the same, and one more thread that wakes every 10 ms on an
//             absolute clock_nanosleep of the monotonic clock and does
//             nothing: the 10 ms timer a dialog program keeps
//   timerfd   the same, the thread waking on a timerfd of 10 ms instead
//   qt        the same, but the 10 ms wake is a precise QTimer in a Qt
//             event loop on the main thread, with a small window shown (as
//             the dialog's thread is)
//   qtcore    the same without a window or a display: Qt's core loop only
// Usage: floor_client MODE [BPM [NAME]]
#include <jack/jack.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <sys/timerfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Click {
    jack_port_t* port = nullptr;
    std::vector<float> sound;
    std::uint64_t beatFrames = 0;
    std::uint64_t frame = 0; // the first frame of the next period
};

// Silence, and the part of the click sound that falls into this period.
int Process(jack_nframes_t frames, void* arg)
{
    Click& c = *static_cast<Click*>(arg);
    float* out = static_cast<float*>(jack_port_get_buffer(c.port, frames));
    std::memset(out, 0, frames * sizeof(float));
    const std::uint64_t first = c.frame;
    const std::uint64_t end = first + frames;
    // The beat whose sound may reach into this period, and the ones after it.
    std::uint64_t beat = first >= c.sound.size() ? (first - c.sound.size()) / c.beatFrames * c.beatFrames : 0;
    for (; beat < end; beat += c.beatFrames) {
        const std::uint64_t from = std::max(beat, first);
        const std::uint64_t to = std::min<std::uint64_t>(beat + c.sound.size(), end);
        for (std::uint64_t f = from; f < to; ++f)
            out[f - first] = c.sound[f - beat];
    }
    c.frame = end;
    return 0;
}

std::atomic<unsigned> g_wakes{0};

void SleepLoop()
{
    timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    for (;;) {
        at.tv_nsec += 10'000'000;
        if (at.tv_nsec >= 1'000'000'000) {
            at.tv_nsec -= 1'000'000'000;
            ++at.tv_sec;
        }
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        g_wakes.fetch_add(1, std::memory_order_relaxed);
    }
}

void TimerfdLoop()
{
    const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (fd < 0)
        std::exit(1);
    itimerspec spec{};
    spec.it_interval.tv_nsec = 10'000'000;
    spec.it_value.tv_nsec = 10'000'000;
    timerfd_settime(fd, 0, &spec, nullptr);
    for (;;) {
        std::uint64_t expired = 0;
        if (read(fd, &expired, sizeof expired) == sizeof expired)
            g_wakes.fetch_add(1, std::memory_order_relaxed);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "jack";
    const double bpm = argc > 2 ? std::atof(argv[2]) : 120.0;
    const std::string name = argc > 3 ? argv[3] : "floor-" + mode;
    if (mode != "jack" && mode != "sleep" && mode != "timerfd" && mode != "qt" && mode != "qtcore") {
        std::fprintf(stderr, "usage: %s jack|sleep|timerfd|qt|qtcore [BPM [NAME]]\n", argv[0]);
        return 2;
    }
    jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (client == nullptr) {
        std::fprintf(stderr, "%s: no JACK server\n", argv[0]);
        return 1;
    }
    static Click click;
    const double rate = jack_get_sample_rate(client);
    click.beatFrames = static_cast<std::uint64_t>(std::llround(rate * 60.0 / bpm));
    // A 20 ms square wave of 1 kHz with a falling edge, klick's default kind of sound.
    click.sound.resize(static_cast<std::size_t>(rate / 50));
    for (std::size_t i = 0; i < click.sound.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const float level = static_cast<float>(0.5 * (1.0 - static_cast<double>(i) / click.sound.size()));
        click.sound[i] = std::fmod(t * 1000.0, 1.0) < 0.5 ? level : -level;
    }
    click.port = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (click.port == nullptr || jack_set_process_callback(client, Process, &click) != 0 || jack_activate(client) != 0)
        return 1;
    jack_connect(client, jack_port_name(click.port), "system:playback_1");

    if (mode == "qt" || mode == "qtcore") {
        std::unique_ptr<QCoreApplication> app;
        if (mode == "qt")
            app = std::make_unique<QApplication>(argc, argv);
        else
            app = std::make_unique<QCoreApplication>(argc, argv);
        std::unique_ptr<QLabel> window;
        if (mode == "qt") {
            window = std::make_unique<QLabel>(QStringLiteral("floor"));
            window->setWindowTitle(QString::fromStdString(name));
            window->show();
        }
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [] { g_wakes.fetch_add(1, std::memory_order_relaxed); });
        timer.start(10);
        return app->exec();
    }
    if (mode == "sleep")
        std::thread(SleepLoop).detach();
    else if (mode == "timerfd")
        std::thread(TimerfdLoop).detach();
    for (;;)
        pause();
}
