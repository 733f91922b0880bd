// The metronome's timing from one traced session, against jack_metro and
// klick recorded in the same runs. For each run the program's own
// OnTimerClick runs here over the traced callbacks, which gives each beat's
// exact grid time and the time its click was asked for; the recorded clicks
// of the program are matched to them. From the same callbacks come the
// clicks of the old 10 ms-callback rule: each sound on the tenth callback
// after its beat's, heard after the same sound path delay.
// Prints one table (deviation from the least-squares grid, tempo error, lag
// from the beat's grid time to the sound, CPU) and draws the deviation of
// each click over time into a PNG.
//
// Usage: click_report TRACE PNG MODE TEMPO ONSETS [MODE TEMPO ONSETS]...
//   TRACE   lines "<monotonic ns> <callback time ms>", one per timer
//           callback, as the benchmark's build tempix_traced writes them;
//           each run of the click is one stretch of callbacks, the runs
//           apart by the pauses while the click was off
//   MODE    audio, beep or midi; with "+off" (audio+off) a run after 8 s
//           off, the output closed for the silence
//   ONSETS  click_rec's output for the run, with the sources tempix,
//           jack_metro and klick (in MIDI mode the program's lines are its
//           note-ons as a MIDI input of the same server received them)
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "delay.h"

// The program runs in this process on the traced callbacks (its own
// OnTimerClick) without MIDI. Behind it the sound and MIDI services, which
// do nothing: the clicks come from the one-shots it sets, noted below.
BOOL WINAPI sndPlaySoundA(LPCSTR, UINT)
{
    return TRUE;
}
BOOL WINAPI Beep(DWORD, DWORD)
{
    return TRUE;
}
UINT WINAPI midiOutGetNumDevs(void)
{
    return 0;
}
MMRESULT WINAPI midiOutOpen(LPHMIDIOUT, UINT, ULONG_PTR, ULONG_PTR, DWORD)
{
    return MMSYSERR_BADDEVICEID;
}
MMRESULT WINAPI midiOutClose(HMIDIOUT)
{
    return MMSYSERR_INVALHANDLE;
}
MMRESULT WINAPI midiOutShortMsg(HMIDIOUT, DWORD)
{
    return MMSYSERR_INVALHANDLE;
}
MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT, LPSTR text, UINT size)
{
    if (text != nullptr && size > 0)
        text[0] = '\0';
    return MMSYSERR_NOERROR;
}

// The multimedia timers: the callback time stands still while the program's
// callback runs; the one-shots it sets are noted, not run.
static DWORD g_nowMs = 0;
static int g_shotsSet = 0;
DWORD WINAPI timeGetTime(void)
{
    return g_nowMs;
}
MMRESULT WINAPI timeBeginPeriod(UINT)
{
    return TIMERR_NOERROR;
}
MMRESULT WINAPI timeEndPeriod(UINT)
{
    return TIMERR_NOERROR;
}
MMRESULT WINAPI timeSetEvent(UINT, UINT, LPTIMECALLBACK, DWORD_PTR, UINT)
{
    ++g_shotsSet;
    return static_cast<MMRESULT>(g_shotsSet);
}
MMRESULT WINAPI timeKillEvent(UINT)
{
    return TIMERR_NOERROR;
}
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count)
{
    count->QuadPart = 0;
    return TRUE;
}
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    frequency->QuadPart = 1000000000;
    return TRUE;
}

namespace {

constexpr double kWindowMs = 10 * TIMER_TICK; // from a beat's grid time to its click's call
constexpr std::int64_t kRunGapNs = 300'000'000;
constexpr double kTargetSdMs = 0.1, kTargetMaxMs = 0.5, kTargetTempoPct = 0.002, kTargetLagSpreadMs = 0.1;
constexpr double kBusyCores = 1.0; // beside the metronomes: more, and the machine was not quiet

struct Callback {
    std::int64_t ns;
    std::uint32_t ms;
};

// The monotonic ns at which the callback's millisecond began: the callback
// time is the monotonic clock in whole ms, wrapped at 2^32.
double TickStartNs(const Callback& c)
{
    const std::int64_t full = c.ns / 1000000;
    const std::int64_t ms = full - static_cast<std::int32_t>(static_cast<std::uint32_t>(full) - c.ms);
    return static_cast<double>(ms) * 1e6;
}

// One beat of the program: the callback that found it and its grid time.
struct Beat {
    std::size_t callback;
    double gridNs;
};

// The program's rule over one run's callbacks, its state carried on from
// the previous run as in the traced session; switched off at the end.
std::vector<Beat> ProgramRule(const std::vector<Callback>& cb, std::size_t from, std::size_t to, int tempo, bool beep)
{
    std::vector<Beat> beats;
    g_Tempo = tempo;
    g_Tick = static_cast<unsigned>(60000 / tempo);
    g_UseBeep = beep;
    g_UseMidi = FALSE;
    g_MidiAvail = FALSE;
    g_ClickOn = TRUE;
    g_TimerID = 1;
    g_NewRun = TRUE; // as SetClick does when it starts the timer
    for (std::size_t i = from; i < to; ++i) {
        g_nowMs = cb[i].ms;
        const int set = g_shotsSet;
        OnTimerClick(nullptr, WM_TIMER, 1, cb[i].ms);
        if (g_shotsSet == set)
            continue;
        const double due = TickStartNs(cb[i]) + static_cast<std::int32_t>(g_ShotTime - cb[i].ms) * 1e6 +
                           static_cast<double>(g_ShotRest) * 1e6 / g_ShotTempo;
        beats.push_back({i, due - kWindowMs * 1e6});
    }
    g_ClickOn = FALSE;
    g_TimerID = 0;
    return beats;
}

struct Onsets {
    std::vector<std::string> names;
    std::vector<long long> cpu0, cpu1;
    long clkTck = 100;
    long long t0 = 0, t1 = 0;
    int xruns = 0, gaps = 0;
    double busyCores = 0;
    long cores = 0;
    unsigned rate = 0;
    long clickOffset = 0;
    std::vector<std::vector<double>> ns;                 // per source
    std::vector<long long> run0, run1, slices0, slices1; // schedstat, per source; -1 when not read
    double toggleNs = NAN; // when the click was switched on, if it was within the recording
};

bool ReadOnsets(const char* path, Onsets& o)
{
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return false;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char name[64];
        double ns = 0;
        long long a = 0, b = 0;
        if (line[0] != '#') {
            if (std::sscanf(line, "%63s %lf", name, &ns) == 2)
                for (std::size_t i = 0; i < o.names.size(); ++i)
                    if (o.names[i] == name)
                        o.ns[i].push_back(ns);
            continue;
        }
        std::sscanf(line, "# clk_tck %ld", &o.clkTck);
        std::sscanf(line, "# mono_ns %lld %lld", &o.t0, &o.t1);
        std::sscanf(line, "# rate %u", &o.rate);
        std::sscanf(line, "# missed_cycles %d %d", &o.xruns, &o.gaps);
        std::sscanf(line, "# machine_busy_cores %lf %ld", &o.busyCores, &o.cores);
        std::sscanf(line, "# click_offset_frames %ld", &o.clickOffset);
        if (std::sscanf(line, "# source %63s %lld %lld", name, &a, &b) == 3) {
            o.names.push_back(name);
            o.cpu0.push_back(a);
            o.cpu1.push_back(b);
            o.ns.emplace_back();
            for (auto* v : {&o.run0, &o.run1, &o.slices0, &o.slices1})
                v->push_back(-1);
        }
        long long r0 = 0, r1 = 0, s0 = 0, s1 = 0;
        if (std::sscanf(line, "# sched %63s %lld %lld %lld %lld", name, &r0, &r1, &s0, &s1) == 5)
            for (std::size_t i = 0; i < o.names.size(); ++i)
                if (o.names[i] == name) {
                    o.run0[i] = r0;
                    o.run1[i] = r1;
                    o.slices0[i] = s0;
                    o.slices1[i] = s1;
                }
        std::sscanf(line, "# toggle %lf", &o.toggleNs);
    }
    std::fclose(f);
    return true;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Figures of one metronome in one run. Times in ms.
struct Figures {
    std::string name;
    std::vector<double> t;   // since the run's first click, s
    std::vector<double> dev; // from the least-squares grid
    double tempoErrPct = NAN, devSd = NAN, devMax = NAN;
    double lagMedian = NAN, lagMin = NAN, lagMax = NAN;
    double cpuPct = NAN, wakesPerS = NAN;
    // The program's: its first click to its second less the beat, when the
    // first is the run's first beat's, and the time from the toggle to it.
    double firstIntervalErr = NAN, toggleToFirst = NAN;
};

// Onsets (ns) with their beat numbers: the line through them, and each
// onset's deviation from it.
void Fit(Figures& f, const std::vector<double>& ns, const std::vector<double>& number, double beatMs)
{
    const std::size_t n = ns.size();
    if (n < 3)
        return;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double origin = ns.front();
    for (std::size_t i = 0; i < n; ++i) {
        const double y = (ns[i] - origin) / 1e6;
        sx += number[i];
        sy += y;
        sxx += number[i] * number[i];
        sxy += number[i] * y;
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double icpt = (sy - slope * sx) / n;
    double ss = 0;
    f.devMax = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double y = (ns[i] - origin) / 1e6;
        const double d = y - (icpt + slope * number[i]);
        f.t.push_back(y / 1000);
        f.dev.push_back(d);
        ss += d * d;
        f.devMax = std::max(f.devMax, std::fabs(d));
    }
    f.devSd = std::sqrt(ss / static_cast<double>(n - 2));
    f.tempoErrPct = (beatMs / slope - 1) * 100; // measured tempo against the set one
}

// Beat numbers of free-running onsets: the spacing in whole beats.
std::vector<double> Numbers(const std::vector<double>& ns, double beatMs)
{
    std::vector<double> k;
    for (std::size_t i = 0; i < ns.size(); ++i)
        k.push_back(i == 0 ? 0 : k.back() + std::round((ns[i] - ns[i - 1]) / 1e6 / beatMs));
    return k;
}

struct Run {
    std::string mode;      // audio, beep or midi
    bool afterOff = false; // the run came after 8 s off, the output closed
    int tempo = 0;
    Figures exact, older;
    std::vector<Figures> peers;
    double busyCores = 0;
    long cores = 0;
    int xruns = 0, gaps = 0;
    int unmatched = 0;
};

// Rounds a step up to 1, 2 or 5 times a power of ten.
double NiceStep(double span, int ticks)
{
    const double raw = span / ticks;
    const double p = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw)
            return m * p;
    return 10 * p;
}

struct Series {
    const Figures* f;
    QColor color;
    bool ring;
};

void Panel(QPainter& p, const QRect& box, const QString& title, const std::vector<Series>& series, double yMin,
           double yMax, double target)
{
    const QRect plot = box.adjusted(62, 30, -12, -40);
    double xMax = 1;
    for (const Series& s : series)
        if (!s.f->t.empty())
            xMax = std::max(xMax, s.f->t.back());
    auto X = [&](double sec) { return plot.left() + sec / xMax * plot.width(); };
    auto Y = [&](double ms) { return plot.bottom() - (ms - yMin) / (yMax - yMin) * plot.height(); };

    p.setPen(Qt::black);
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(box.left(), box.top() + 4, box.width(), 22), Qt::AlignHCenter, title);
    bold.setBold(false);
    p.setFont(bold);

    const QFontMetrics fm = p.fontMetrics();
    const double ys = NiceStep(yMax - yMin, 6);
    for (double y = std::ceil(yMin / ys) * ys; y <= yMax + 1e-9; y += ys) {
        p.setPen(QPen(QColor(225, 225, 225), 1));
        p.drawLine(QPointF(plot.left(), Y(y)), QPointF(plot.right(), Y(y)));
        p.setPen(Qt::black);
        const QString s = QString::number(std::fabs(y) < 1e-9 ? 0 : y);
        p.drawText(QPointF(plot.left() - 6 - fm.horizontalAdvance(s), Y(y) + fm.ascent() / 2.0 - 1), s);
    }
    const double xs = NiceStep(xMax, 6);
    for (double x = 0; x <= xMax + 1e-9; x += xs) {
        p.setPen(QPen(QColor(225, 225, 225), 1));
        p.drawLine(QPointF(X(x), plot.top()), QPointF(X(x), plot.bottom()));
        p.setPen(Qt::black);
        const QString s = QString::number(x);
        p.drawText(QPointF(X(x) - fm.horizontalAdvance(s) / 2.0, plot.bottom() + fm.ascent() + 4), s);
    }
    p.drawText(QRect(plot.left(), plot.bottom() + 20, plot.width(), 18), Qt::AlignHCenter,
               "time since the first click (s)");
    p.save();
    p.translate(box.left() + 14, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, -12, plot.height(), 18), Qt::AlignHCenter, "deviation (ms)");
    p.restore();

    p.setClipRect(plot);
    if (target > 0) {
        p.setPen(QPen(QColor(200, 120, 0), 1, Qt::DashLine));
        for (double y : {-target, target})
            p.drawLine(QPointF(plot.left(), Y(y)), QPointF(plot.right(), Y(y)));
    }
    p.setPen(QPen(Qt::gray, 1));
    p.drawLine(QPointF(plot.left(), Y(0)), QPointF(plot.right(), Y(0)));
    for (const Series& s : series) {
        if (s.ring) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(s.color, 1.2));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(s.color);
        }
        for (std::size_t i = 0; i < s.f->t.size(); ++i)
            p.drawEllipse(QPointF(X(s.f->t[i]), Y(s.f->dev[i])), s.ring ? 3.5 : 2.2, s.ring ? 3.5 : 2.2);
    }
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    p.drawRect(plot);
}

const QColor kBlue(30, 80, 200), kRed(210, 40, 40), kOrange(230, 140, 0), kGreen(30, 150, 60);

bool Plot(const char* path, const std::vector<Run>& all)
{
    std::vector<const Run*> runs;
    for (const Run& r : all)
        if (r.mode == "audio" && !r.afterOff)
            runs.push_back(&r);
    if (runs.empty())
        return false;
    const int w = 460, h = 330, legend = 34;
    const int cols = static_cast<int>(runs.size());
    QImage img(w * cols, 2 * h + legend, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    p.setFont(font);
    for (int c = 0; c < cols; ++c) {
        const Run& r = *runs[static_cast<std::size_t>(c)];
        double lo = 0, hi = 0;
        for (const Figures* f : {&r.exact, &r.older})
            for (double d : f->dev) {
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        const double pad = std::max(1.0, (hi - lo) * 0.05);
        Panel(p, QRect(c * w, legend, w, h), QString("%1 BPM, Audio: both rules").arg(r.tempo),
              {{&r.older, kRed, true}, {&r.exact, kBlue, false}}, lo - pad, hi + pad, 0);
        std::vector<Series> close;
        for (const Figures& f : r.peers)
            close.push_back({&f, f.name == "klick" ? kGreen : kOrange, false});
        close.push_back({&r.exact, kBlue, false}); // on top
        Panel(p, QRect(c * w, legend + h, w, h),
              QString("%1 BPM: close up, target \u00b1%2 ms").arg(r.tempo).arg(kTargetMaxMs), close, -0.6, 0.6,
              kTargetMaxMs);
    }
    struct Key {
        QColor color;
        bool ring;
        const char* text;
    } keys[] = {
        {kBlue, false, "Tempix, recorded (exact rule: one-shot at grid time + window)"},
        {kRed, true, "old 10 ms-callback rule over the same callbacks"},
        {kOrange, false, "jack_metro"},
        {kGreen, false, "klick"},
    };
    double x = 16;
    for (const Key& k : keys) {
        if (k.ring) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(k.color, 1.2));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(k.color);
        }
        p.drawEllipse(QPointF(x, 18), k.ring ? 3.5 : 2.5, k.ring ? 3.5 : 2.5);
        p.setPen(Qt::black);
        p.drawText(QPointF(x + 10, 22), k.text);
        x += 24 + p.fontMetrics().horizontalAdvance(k.text);
    }
    p.end();
    return img.save(path, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 6 || (argc - 3) % 3 != 0) {
        std::fprintf(stderr, "usage: %s TRACE PNG MODE TEMPO ONSETS [MODE TEMPO ONSETS]...\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    std::vector<Callback> cb;
    if (std::FILE* f = std::fopen(argv[1], "r")) {
        long long ns = 0;
        unsigned ms = 0;
        while (std::fscanf(f, "%lld %u", &ns, &ms) == 2)
            cb.push_back({ns, ms});
        std::fclose(f);
    }
    if (cb.empty()) {
        std::fprintf(stderr, "click_report: no callbacks in %s\n", argv[1]);
        return 1;
    }

    std::vector<Run> runs;
    for (int a = 3; a + 2 < argc; a += 3) {
        Run run;
        run.mode = argv[a];
        if (run.mode.size() > 4 && run.mode.compare(run.mode.size() - 4, 4, "+off") == 0) {
            run.afterOff = true;
            run.mode.resize(run.mode.size() - 4);
        }
        run.tempo = std::atoi(argv[a + 1]);
        const bool beep = run.mode == "beep", midi = run.mode == "midi";
        Onsets o;
        if (run.tempo < MINTEMPO || run.tempo > MAXTEMPO || !ReadOnsets(argv[a + 2], o)) {
            std::fprintf(stderr, "click_report: no recording for %s %s in %s\n", argv[a], argv[a + 1], argv[a + 2]);
            return 1;
        }
        run.busyCores = o.busyCores;
        run.cores = o.cores;
        run.xruns = o.xruns;
        run.gaps = o.gaps;
        const double beatMs = 60000.0 / run.tempo;
        const double spanS = static_cast<double>(o.t1 - o.t0) / 1e9;
        for (std::size_t s = 0; s < o.names.size(); ++s) {
            Figures f;
            f.name = o.names[s];
            f.cpuPct = static_cast<double>(o.cpu1[s] - o.cpu0[s]) / static_cast<double>(o.clkTck) / spanS * 100;
            if (o.run0[s] >= 0) {
                f.cpuPct = static_cast<double>(o.run1[s] - o.run0[s]) / 1e9 / spanS * 100;
                f.wakesPerS = static_cast<double>(o.slices1[s] - o.slices0[s]) / spanS;
            }
            if (f.name != "tempix") {
                Fit(f, o.ns[s], Numbers(o.ns[s], beatMs), beatMs);
                run.peers.push_back(f);
                continue;
            }
            run.exact = f;
            run.exact.name = "Tempix";
            if (o.ns[s].size() < 3) {
                std::fprintf(stderr, "click_report: no clicks of the program in %s\n", argv[a + 2]);
                return 1;
            }
            // The stretch of callbacks around the recording.
            const double recFirst = o.ns[s].front();
            std::size_t from = 0;
            for (std::size_t i = 1; i < cb.size() && static_cast<double>(cb[i].ns) <= recFirst; ++i)
                if (cb[i].ns - cb[i - 1].ns > kRunGapNs)
                    from = i;
            std::size_t to = from + 1;
            while (to < cb.size() && cb[to].ns - cb[to - 1].ns <= kRunGapNs)
                ++to;
            const std::vector<Beat> beats = ProgramRule(cb, from, to, run.tempo, beep);

            // Each click belongs to the latest beat whose click was due
            // before it; its start is the onset less its place in the sound.
            // A note-on has no sound before its loudest sample.
            const double offsetNs = beep || midi ? 0 : static_cast<double>(o.clickOffset) * 1e9 / o.rate;
            std::vector<double> ns, number, lag, pathDelay;
            std::vector<std::size_t> beatOf;
            for (double on : o.ns[s]) {
                const double start = on - offsetNs;
                std::size_t k = beats.size();
                while (k > 0 && beats[k - 1].gridNs + kWindowMs * 1e6 > start)
                    --k;
                if (k == 0 || start - beats[k - 1].gridNs - kWindowMs * 1e6 > 30e6) {
                    ++run.unmatched;
                    continue;
                }
                ns.push_back(start);
                number.push_back(static_cast<double>(k - 1));
                beatOf.push_back(k - 1);
                lag.push_back((start - beats[k - 1].gridNs) / 1e6);
                pathDelay.push_back(lag.back() - kWindowMs);
            }
            Fit(run.exact, ns, number, beatMs);
            if (beatOf.size() >= 2 && beatOf[0] == 0 && beatOf[1] == 1)
                run.exact.firstIntervalErr = (ns[1] - ns[0]) / 1e6 - beatMs;
            if (!std::isnan(o.toggleNs) && o.toggleNs >= static_cast<double>(o.t0))
                run.exact.toggleToFirst = (o.ns[s].front() - o.toggleNs) / 1e6;
            run.exact.lagMedian = Median(lag);
            if (!lag.empty()) {
                run.exact.lagMin = *std::min_element(lag.begin(), lag.end());
                run.exact.lagMax = *std::max_element(lag.begin(), lag.end());
            }

            // The old rule: the sound asked for on the tenth callback after
            // the beat's, the note-on on the beat's own, heard after the
            // same path delay, over the beats the recording spans.
            const double delayNs = Median(pathDelay) * 1e6;
            std::vector<double> oldNs, oldNumber;
            for (std::size_t i = 0; i < beatOf.size(); ++i) {
                const std::size_t at = beats[beatOf[i]].callback + (midi ? 0 : 10);
                if (at >= to)
                    continue;
                oldNs.push_back(static_cast<double>(cb[at].ns) + delayNs);
                oldNumber.push_back(number[i]);
            }
            run.older.name = "old rule";
            Fit(run.older, oldNs, oldNumber, beatMs);
        }
        runs.push_back(run);
    }

    std::printf("Clicks on one JACK server (dummy driver), recorded by one client (MIDI: note-ons by a MIDI input "
                "of the same server). dev: onset minus the least-squares grid of its run; first: the first click to "
                "the second less the beat; toggle: from the toggle to the first click.\n");
    std::printf("%-10s %-4s %-10s %6s %12s %9s %9s  %-34s %6s %7s %8s %8s\n", "mode", "BPM", "metronome", "clicks",
                "tempo err %", "dev sd ms", "dev max", "lag grid->sound ms med [min, max]", "CPU %", "wakes/s",
                "first ms", "toggle");
    auto row = [](const char* mode, const char* bpm, const Figures& f, bool lag) {
        char l[64] = "-";
        if (lag && !std::isnan(f.lagMedian))
            std::snprintf(l, sizeof l, "%.3f [%.3f, %.3f] %.3f", f.lagMedian, f.lagMin, f.lagMax, f.lagMax - f.lagMin);
        char cpu[16] = "-", wakes[16] = "-", first[16] = "-", toggle[16] = "-";
        if (!std::isnan(f.cpuPct))
            std::snprintf(cpu, sizeof cpu, "%.2f", f.cpuPct);
        if (!std::isnan(f.wakesPerS))
            std::snprintf(wakes, sizeof wakes, "%.0f", f.wakesPerS);
        if (!std::isnan(f.firstIntervalErr))
            std::snprintf(first, sizeof first, "%+.2f", f.firstIntervalErr);
        else if (lag)
            std::snprintf(first, sizeof first, "missing");
        if (!std::isnan(f.toggleToFirst))
            std::snprintf(toggle, sizeof toggle, "%.1f", f.toggleToFirst);
        std::printf("%-10s %-4s %-10s %6zu %+12.5f %9.4f %9.4f  %-34s %6s %7s %8s %8s\n", mode, bpm, f.name.c_str(),
                    f.t.size(), f.tempoErrPct, f.devSd, f.devMax, l, cpu, wakes, first, toggle);
    };
    bool met = true, quiet = true;
    for (const Run& r : runs) {
        const std::string bpm = std::to_string(r.tempo);
        std::string mode = r.mode == "beep" ? "Beep" : r.mode == "midi" ? "MIDI" : "Audio";
        if (r.afterOff)
            mode += ", 8 s";
        row(mode.c_str(), bpm.c_str(), r.exact, true);
        row("", "", r.older, false);
        for (const Figures& f : r.peers)
            row("", "", f, false);
        met = met && r.exact.devSd < kTargetSdMs && r.exact.devMax < kTargetMaxMs &&
              std::fabs(r.exact.tempoErrPct) < kTargetTempoPct && r.exact.lagMax - r.exact.lagMin < kTargetLagSpreadMs;
        quiet = quiet && r.busyCores < kBusyCores;
    }
    std::printf("Targets for Tempix: dev sd < %.1f ms, dev max < %.1f ms, |tempo err| < %.3f %%, lag constant within "
                "%.1f ms: %s.\n",
                kTargetSdMs, kTargetMaxMs, kTargetTempoPct, kTargetLagSpreadMs, met ? "all met" : "NOT all met");
    std::printf("old rule: the sound on the tenth 10 ms callback after the beat's (MIDI: the note-on on the beat's), "
                "simulated over the traced callbacks with the measured path delay. \"8 s\": a run after 8 s off, the "
                "output closed.\n");
    for (const Run& r : runs) {
        std::printf("%s %d BPM: the rest of the machine kept %.2f of %ld cores busy%s", r.mode.c_str(), r.tempo,
                    r.busyCores, r.cores, r.busyCores >= kBusyCores ? " (BUSY: not a quiet machine)" : "");
        if (r.xruns || r.gaps)
            std::printf("; the recorder missed cycles (%d xruns, %d gaps): the harness, not the program", r.xruns,
                        r.gaps);
        if (r.unmatched)
            std::printf("; %d clicks of the program match no beat", r.unmatched);
        std::printf("\n");
    }
    if (!quiet)
        std::printf("The machine was busy: run again on a quiet one for the figures to go by.\n");
    if (!Plot(argv[2], runs)) {
        std::fprintf(stderr, "click_report: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
