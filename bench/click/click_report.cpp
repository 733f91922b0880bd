// The metronome's timing from one traced session: for each tempo the
// recorded clicks of the program, matched to the callbacks on which the
// program's own OnTimerClick, run here over the traced callbacks, declared
// the beat and played its click; and, from the same timer callbacks, the
// clicks that the older rule would give (a beat on the first callback at
// least the truncated beat length after the previous beat's callback).
// Prints a table and draws the deviation of each click from the ideal grid
// over time into a PNG.
//
// Usage: click_report TRACE PNG TEMPO ONSETS [TEMPO ONSETS]...
//   TRACE   lines "<monotonic ns> <callback time ms>", one per timer
//           callback, as the benchmark's build tempix_traced writes them;
//           each run of the click is one stretch of callbacks, the runs
//           apart by the pauses while the click was off
//   ONSETS  click_rec's output for the run at TEMPO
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
// OnTimerClick), in Audio mode without MIDI. Behind it the sound and MIDI
// services: a click played during a callback is noted, there is no MIDI.
static bool g_sounded = false;

BOOL WINAPI sndPlaySoundA(LPCSTR sound, UINT)
{
    if (sound != nullptr)
        g_sounded = true;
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

constexpr double kWindowMs = 100; // ten callbacks of 10 ms from a beat to its sound
constexpr double kTargetMs = 11;  // one timer period and 1 ms
constexpr std::int64_t kRunGapNs = 300'000'000;

struct Callback {
    std::int64_t ns;
    std::uint32_t ms;
};

// One beat: the callback that declared it and the one that played its sound.
struct Beat {
    std::size_t beat;
    std::size_t sound;
};

// The program's rule: its own callback over the run's callbacks, its state
// carried on from the previous run as in the traced session. A beat is the
// callback that opens a window; its sound the one that plays the click.
// `restarts` counts the beats after the first whose grid time is not the
// previous one's plus the beat length.
std::vector<Beat> ProgramRule(const std::vector<Callback>& cb, std::size_t from, std::size_t to, unsigned tempo,
                              int& restarts)
{
    restarts = 0;
    std::uint64_t grid = 0; // in 1/tempo ms, since the first beat
    std::vector<Beat> beats;
    g_Tempo = static_cast<int>(tempo);
    g_Tick = 60000 / tempo;
    g_UseBeep = FALSE;
    g_UseMidi = FALSE;
    g_MidiAvail = FALSE;
    g_TimerID = 1;
    g_NewRun = TRUE; // as SetClick does when it starts the timer
    for (std::size_t i = from; i < to; ++i) {
        g_sounded = false;
        OnTimerClick(nullptr, WM_TIMER, 1, cb[i].ms);
        if (g_sounded && !beats.empty() && beats.back().sound == SIZE_MAX)
            beats.back().sound = i;
        if (g_TicFlag && g_TimerCnt == 1) {
            const std::uint64_t at =
                std::uint64_t{static_cast<std::uint32_t>(g_OldTimer - cb[from].ms)} * tempo + g_OldRest;
            if (!beats.empty() && at != grid + 60000)
                ++restarts;
            grid = at;
            beats.push_back({i, SIZE_MAX});
        }
    }
    g_TimerID = 0;
    if (!beats.empty() && beats.back().sound == SIZE_MAX)
        beats.pop_back();
    return beats;
}

// The older rule: a beat on the first callback at least the truncated beat
// length after the previous beat's callback; a beat inside the previous
// window drops that window's sound.
std::vector<Beat> OlderRule(const std::vector<Callback>& cb, std::size_t from, std::size_t to, unsigned tempo)
{
    std::vector<Beat> beats;
    const std::uint32_t tick = 60000 / tempo;
    std::uint32_t old = cb[from].ms - 1000000;
    bool open = false;
    int count = 0;
    std::size_t beat = 0;
    for (std::size_t i = from; i < to; ++i) {
        if (static_cast<std::uint32_t>(cb[i].ms - old) >= tick) {
            open = true;
            count = 0;
            old = cb[i].ms;
            beat = i;
        }
        if (!open || count++ <= 9)
            continue;
        open = false;
        beats.push_back({beat, i});
    }
    return beats;
}

struct Onsets {
    long long cpu0 = 0, cpu1 = 0;
    long long main0 = 0, main1 = 0;
    long clkTck = 100;
    long long t0 = 0, t1 = 0;
    double recFirst = 0, recLast = 0;
    std::vector<double> ns;
};

bool ReadOnsets(const char* path, Onsets& o)
{
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return false;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (line[0] != '#') {
            o.ns.push_back(std::atof(line));
            continue;
        }
        std::sscanf(line, "# cpu_ticks %lld %lld", &o.cpu0, &o.cpu1);
        std::sscanf(line, "# main_thread_ticks %lld %lld", &o.main0, &o.main1);
        std::sscanf(line, "# clk_tck %ld", &o.clkTck);
        std::sscanf(line, "# mono_ns %lld %lld", &o.t0, &o.t1);
        std::sscanf(line, "# recorded_ns %lf %lf", &o.recFirst, &o.recLast);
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

// Figures of one rule at one tempo. Times in ms.
struct Figures {
    std::vector<double> t;   // click time since the run's first beat, s
    std::vector<double> dev; // click minus its ideal time
    double tempoErrPct = NAN;
    double devMedian = NAN, devMax = NAN;
    double delayMedian = NAN, delayMin = NAN, delayMax = NAN;
};

// From clicks (ms since the run's first beat) with their beat numbers and
// their delays from the callback that declared the beat.
Figures Summarise(const std::vector<double>& click, const std::vector<double>& number, const std::vector<double>& delay,
                  double beatMs, double constMs)
{
    Figures f;
    const std::size_t n = click.size();
    if (n < 2)
        return f;
    std::vector<double> absDev;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        f.t.push_back(click[i] / 1000);
        f.dev.push_back(click[i] - (number[i] * beatMs + constMs));
        absDev.push_back(std::fabs(f.dev.back()));
        sx += number[i];
        sy += click[i];
        sxx += number[i] * number[i];
        sxy += number[i] * click[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    f.tempoErrPct = (beatMs / slope - 1) * 100; // measured tempo against the set one
    f.devMedian = Median(absDev);
    f.devMax = *std::max_element(absDev.begin(), absDev.end());
    f.delayMedian = Median(delay);
    f.delayMin = *std::min_element(delay.begin(), delay.end());
    f.delayMax = *std::max_element(delay.begin(), delay.end());
    return f;
}

struct Run {
    unsigned tempo;
    Figures grid, older;
    double cpuPct = NAN, mainPct = NAN; // of one core, all threads and the main one
    double audioMedian = NAN, audioMin = NAN, audioMax = NAN;
    std::size_t callbacks = 0;
    double periodMean = NAN, periodMax = NAN, periodMaxAt = NAN; // ms, ms, s since the first beat
    int unmatched = 0;
    int restarts = 0; // of the program's grid after its first beat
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

void Panel(QPainter& p, const QRect& box, const QString& title, const Run& run, double yMin, double yMax, bool target)
{
    const QRect plot = box.adjusted(62, 30, -12, -40);
    const double xMax =
        std::max(run.grid.t.empty() ? 1.0 : run.grid.t.back(), run.older.t.empty() ? 1.0 : run.older.t.back());
    auto X = [&](double s) { return plot.left() + s / xMax * plot.width(); };
    auto Y = [&](double ms) { return plot.bottom() - (ms - yMin) / (yMax - yMin) * plot.height(); };

    p.setPen(Qt::black);
    QFont bold = p.font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(box.left(), box.top() + 4, box.width(), 22), Qt::AlignHCenter, title);
    p.setFont(QFont(bold.family(), bold.pointSize()));

    const QFontMetrics fm = p.fontMetrics();
    p.setPen(QPen(QColor(225, 225, 225), 1));
    const double ys = NiceStep(yMax - yMin, 6);
    for (double y = std::ceil(yMin / ys) * ys; y <= yMax + 1e-9; y += ys) {
        p.setPen(QPen(QColor(225, 225, 225), 1));
        p.drawLine(QPointF(plot.left(), Y(y)), QPointF(plot.right(), Y(y)));
        p.setPen(Qt::black);
        const QString s = QString::number(y);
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
               "time since the first beat (s)");
    p.save();
    p.translate(box.left() + 14, plot.center().y());
    p.rotate(-90);
    p.drawText(QRect(-plot.height() / 2, -12, plot.height(), 18), Qt::AlignHCenter, "deviation (ms)");
    p.restore();

    p.setClipRect(plot);
    if (target) {
        p.setPen(QPen(QColor(200, 120, 0), 1, Qt::DashLine));
        for (double y : {-kTargetMs, kTargetMs})
            p.drawLine(QPointF(plot.left(), Y(y)), QPointF(plot.right(), Y(y)));
    }
    p.setPen(QPen(Qt::gray, 1));
    p.drawLine(QPointF(plot.left(), Y(0)), QPointF(plot.right(), Y(0)));
    // The older rule as rings, so that clicks of both rules at the same
    // place stay visible.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(210, 40, 40), 1.2));
    for (std::size_t i = 0; i < run.older.t.size(); ++i)
        p.drawEllipse(QPointF(X(run.older.t[i]), Y(run.older.dev[i])), 3.5, 3.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 80, 200));
    for (std::size_t i = 0; i < run.grid.t.size(); ++i)
        p.drawEllipse(QPointF(X(run.grid.t[i]), Y(run.grid.dev[i])), 2.2, 2.2);
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    p.drawRect(plot);
}

bool Plot(const char* path, const std::vector<Run>& runs)
{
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
        const Run& r = runs[static_cast<std::size_t>(c)];
        double lo = 0, hi = 0;
        for (const Figures* f : {&r.grid, &r.older})
            for (double d : f->dev) {
                lo = std::min(lo, d);
                hi = std::max(hi, d);
            }
        const double pad = std::max(5.0, (hi - lo) * 0.05);
        Panel(p, QRect(c * w, legend, w, h), QString("%1 BPM: both rules").arg(r.tempo), r, lo - pad, hi + pad, false);
        Panel(p, QRect(c * w, legend + h, w, h),
              QString("%1 BPM: close up, target \u00b1%2 ms").arg(r.tempo).arg(kTargetMs), r, -15, 15, true);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 80, 200));
    p.drawEllipse(QPointF(20, 18), 2.2, 2.2);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(210, 40, 40), 1.2));
    p.drawEllipse(QPointF(w * cols / 2 + 10, 18), 3.5, 3.5);
    p.setPen(Qt::black);
    p.drawText(QPointF(30, 22), "clicks recorded from the program (beats on the exact grid)");
    p.drawText(QPointF(w * cols / 2 + 20, 22),
               "older rule over the same callbacks (each beat the truncated length after the last one)");
    p.end();
    return img.save(path, "PNG");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc % 2 != 1) {
        std::fprintf(stderr, "usage: %s TRACE PNG TEMPO ONSETS [TEMPO ONSETS]...\n", argv[0]);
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
    for (int a = 3; a + 1 < argc; a += 2) {
        Run run;
        run.tempo = static_cast<unsigned>(std::atoi(argv[a]));
        Onsets o;
        if (run.tempo < 12 || run.tempo > 300 || !ReadOnsets(argv[a + 1], o) || o.ns.size() < 2) {
            std::fprintf(stderr, "click_report: no clicks for %s BPM in %s\n", argv[a], argv[a + 1]);
            return 1;
        }
        // The stretch of callbacks around the recording.
        std::size_t from = 0;
        for (std::size_t i = 1; i < cb.size() && static_cast<double>(cb[i].ns) <= o.recFirst; ++i)
            if (cb[i].ns - cb[i - 1].ns > kRunGapNs)
                from = i;
        std::size_t to = from + 1;
        while (to < cb.size() && cb[to].ns - cb[to - 1].ns <= kRunGapNs)
            ++to;
        run.callbacks = to - from;
        double sum = 0;
        run.periodMax = 0;
        for (std::size_t i = from + 1; i < to; ++i) {
            const double d = static_cast<double>(cb[i].ns - cb[i - 1].ns) / 1e6;
            sum += d;
            if (d > run.periodMax) {
                run.periodMax = d;
                run.periodMaxAt = static_cast<double>(cb[i - 1].ns - cb[from].ns) / 1e9;
            }
        }
        run.periodMean = sum / static_cast<double>(to - from - 1);

        const double beatMs = 60000.0 / run.tempo;
        const double origin = static_cast<double>(cb[from].ns);
        auto ms = [origin](double ns) { return (ns - origin) / 1e6; };
        auto cbMs = [&](std::size_t i) { return ms(static_cast<double>(cb[i].ns)); };

        // Each recorded click belongs to the latest sound call before it.
        const std::vector<Beat> grid = ProgramRule(cb, from, to, run.tempo, run.restarts);
        std::vector<double> click, number, delay, audio;
        for (double on : o.ns) {
            const double t = ms(on);
            std::size_t k = grid.size();
            while (k > 0 && cbMs(grid[k - 1].sound) > t)
                --k;
            if (k == 0 || t - cbMs(grid[k - 1].sound) > 30) {
                ++run.unmatched;
                continue;
            }
            const Beat& b = grid[k - 1];
            click.push_back(t);
            number.push_back(static_cast<double>(k - 1));
            delay.push_back(t - cbMs(b.beat));
            audio.push_back(t - cbMs(b.sound));
        }
        if (audio.size() < 2) {
            std::fprintf(stderr, "click_report: the clicks at %u BPM match no callbacks\n", run.tempo);
            return 1;
        }
        run.audioMedian = Median(audio);
        run.audioMin = *std::min_element(audio.begin(), audio.end());
        run.audioMax = *std::max_element(audio.begin(), audio.end());
        const double constMs = kWindowMs + run.audioMedian;
        run.grid = Summarise(click, number, delay, beatMs, constMs);

        // The older rule over the same span, its sound heard after the same
        // measured audio delay.
        const std::vector<Beat> older = OlderRule(cb, from, to, run.tempo);
        click.clear();
        number.clear();
        delay.clear();
        const double first = ms(o.ns.front()) - beatMs / 2, last = ms(o.ns.back()) + beatMs / 2;
        for (std::size_t k = 0; k < older.size(); ++k) {
            const double t = cbMs(older[k].sound) + run.audioMedian;
            if (t < first || t > last)
                continue;
            click.push_back(t);
            number.push_back(static_cast<double>(k));
            delay.push_back(t - cbMs(older[k].beat));
        }
        run.older = Summarise(click, number, delay, beatMs, constMs);

        const double cpuS = static_cast<double>(o.cpu1 - o.cpu0) / static_cast<double>(o.clkTck);
        const double mainS = static_cast<double>(o.main1 - o.main0) / static_cast<double>(o.clkTck);
        const double spanS = static_cast<double>(o.t1 - o.t0) / 1e9;
        run.cpuPct = cpuS / spanS * 100;
        run.mainPct = mainS / spanS * 100;
        runs.push_back(run);
    }

    std::printf("%-4s %-8s %6s %12s %9s %9s  %-28s %10s\n", "BPM", "rule", "clicks", "tempo err %", "|dev| med",
                "|dev| max", "beat->sound ms med [min, max]", "CPU s/min");
    for (const Run& r : runs) {
        for (int w = 0; w < 2; ++w) {
            const Figures& f = w ? r.older : r.grid;
            char range[64];
            std::snprintf(range, sizeof range, "%.2f [%.2f, %.2f]", f.delayMedian, f.delayMin, f.delayMax);
            char cpu[32];
            if (w)
                std::snprintf(cpu, sizeof cpu, "-");
            else
                std::snprintf(cpu, sizeof cpu, "%.3f (%.2f%%)", r.cpuPct * 0.6, r.cpuPct);
            std::printf("%-4s %-8s %6zu %+12.4f %9.2f %9.2f  %-28s %10s\n", w ? "" : std::to_string(r.tempo).c_str(),
                        w ? "older" : "grid", f.t.size(), f.tempoErrPct, f.devMedian, f.devMax, range, cpu);
        }
    }
    std::printf("grid: recorded from the program; older: the older rule simulated over the same callbacks.\n");
    std::printf("|dev|: ms from the ideal grid + %.0f ms window + audio delay. Targets: |tempo err| < 0.02 %%, "
                "|dev| max <= %.0f ms, CPU < 1 %% of a core.\n",
                kWindowMs, kTargetMs);
    for (const Run& r : runs)
        std::printf("%u BPM: audio delay (click - sound call) %.2f ms [%.2f, %.2f]; %zu callbacks, period %.3f ms "
                    "mean, %.2f max (at %.2f s); grid started again %d times; CPU %.2f %% of a core, %.2f %% in the "
                    "main thread%s\n",
                    r.tempo, r.audioMedian, r.audioMin, r.audioMax, r.callbacks, r.periodMean, r.periodMax,
                    r.periodMaxAt, r.restarts, r.cpuPct, r.mainPct,
                    r.unmatched ? "; some clicks match no sound call" : "");
    if (!Plot(argv[2], runs)) {
        std::fprintf(stderr, "click_report: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
