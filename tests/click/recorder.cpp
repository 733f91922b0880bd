/*
 * Stands in for the Windows sound, beep and MIDI output calls, so that tests can see what the
 * program asked for and when. Each fake except the device count and the error text logs its call
 * in g_rec, stamped with the virtual clock, and the MIDI ones answer with the results a test has
 * set there. Sound and beep calls may first stop in HoldInsideClick, where a test's own code runs
 * before the click is logged. A test calls Reset first, then reads the log through Times, Calls
 * and Count.
 */
#include "recorder.h"

#include "delay.h"

#include <chrono>
#include <cstdio>
#include <thread>

Recorder g_rec;

void Recorder::Reset()
{
    std::lock_guard<std::mutex> hold(lock);
    calls.clear();
    now = 0;
    subNs = 0;
    devices = 1;
    openResult = closeResult = sendResult = MMSYSERR_NOERROR;
    open = 0;
    shots.clear();
    periods = 0;
    turnAtSet = 0;
    badKills = 0;
    insideClick = nullptr;
    inside = 0;
    offResult = MMSYSERR_NOERROR;
}

void Recorder::Log(const char* what, DWORD value)
{
    std::lock_guard<std::mutex> hold(lock);
    // The cast comes before the multiplication because a 32-bit product would wrap after 4294 ms.
    // With now at 12 and subNs at 3000, ns is 12003000.
    calls.push_back({what, now, value, static_cast<std::int64_t>(now) * 1000000 + subNs});
}

// A value of 0 matches every call of that name, so calls logged with 0 can't be picked out alone.
std::vector<DWORD> Recorder::Times(const std::string& what, DWORD value) const
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<DWORD> out;
    for (const Call& c : calls)
        if (c.what == what && (value == 0 || c.value == value))
            out.push_back(c.time);
    return out;
}

std::vector<Call> Recorder::Calls(const std::string& what) const
{
    std::lock_guard<std::mutex> hold(lock);
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.what == what)
            out.push_back(c);
    return out;
}

size_t Recorder::Count(const std::string& what) const
{
    std::lock_guard<std::mutex> hold(lock);
    size_t n = 0;
    for (const Call& c : calls)
        n += c.what == what;
    return n;
}

namespace {
char g_device;
HMIDIOUT Handle()
{
    return reinterpret_cast<HMIDIOUT>(&g_device);
}
} // namespace

// Handshake with WakeAndWait: 1 says this thread is held, 2 lets it go. The lock is dropped before
// the wait because the other side needs it to take insideClick out, which also makes the hold
// happen once. After 10 s the thread goes on regardless.
void Recorder::HoldInsideClick()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!insideClick)
            return;
    }
    inside = 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (inside != 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    inside = 0;
}

BOOL WINAPI sndPlaySoundA(LPCSTR pszSound, UINT)
{
    // The silence that has the output open before the first click is no
    // click.
    const char* what = pszSound == nullptr                                  ? "stop"
                       : pszSound == reinterpret_cast<LPCSTR>(g_SilenceWav) ? "prepare"
                                                                            : "sound";
    if (pszSound != nullptr && pszSound != reinterpret_cast<LPCSTR>(g_SilenceWav))
        g_rec.HoldInsideClick();
    g_rec.Log(what, 0);
    return TRUE;
}

BOOL WINAPI Beep(DWORD dwFreq, DWORD)
{
    g_rec.HoldInsideClick();
    g_rec.Log("beep", dwFreq);
    return TRUE;
}

UINT WINAPI midiOutGetNumDevs(void)
{
    return g_rec.devices;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT, ULONG_PTR, ULONG_PTR, DWORD)
{
    // Logged before the result is checked, so refused opens count too.
    g_rec.Log("open", g_rec.openResult);
    if (g_rec.openResult != MMSYSERR_NOERROR)
        return g_rec.openResult;
    *phmo = Handle();
    ++g_rec.open;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutClose(HMIDIOUT hmo)
{
    g_rec.Log("close", 0);
    if (hmo != Handle() || g_rec.open == 0)
        return MMSYSERR_INVALHANDLE;
    // A refused close leaves the device counted as open.
    if (g_rec.closeResult != MMSYSERR_NOERROR)
        return g_rec.closeResult;
    --g_rec.open;
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI midiOutShortMsg(HMIDIOUT hmo, DWORD dwMsg)
{
    g_rec.Log("msg", dwMsg);
    if (hmo != Handle() || g_rec.open == 0)
        return MMSYSERR_INVALHANDLE;
    // offResult applies only to a message equal to kNoteOff, and a failing sendResult overrides
    // it.
    if (g_rec.sendResult == MMSYSERR_NOERROR && dwMsg == kNoteOff)
        return g_rec.offResult;
    return g_rec.sendResult;
}

MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT mmrError, LPSTR pszText, UINT cchText)
{
    if (pszText == nullptr || cchText == 0)
        return MMSYSERR_INVALPARAM;
    std::snprintf(pszText, cchText, "Fehler %u", mmrError);
    return MMSYSERR_NOERROR;
}
