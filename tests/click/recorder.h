// A recorder behind the sound and MIDI services: every call is logged with
// the time of the virtual clock, and the results can be set per test.
// Calls may come from the layer's timer thread: the log takes a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "win32.h"

struct Call {
    std::string what; // "sound", "stop", "prepare" (the silence played ahead of a run's first click), "beep", "open",
                      // "close", "msg"; with the virtual timers also "shot", "kill"
    DWORD time;
    DWORD value;         // the short message, the beep frequency, the one-shot's delay
    std::int64_t ns = 0; // the virtual performance counter at the call, in ns
};

// A multimedia timer of the virtual clock (recorder_clock.cpp).
struct Shot {
    UINT id;
    DWORD due;
    LPTIMECALLBACK proc;
    DWORD_PTR user;
    UINT flags;
    bool live;
};

struct Recorder {
    std::vector<Call> calls;
    DWORD now = 0;
    std::int64_t subNs = 0; // the virtual clock beyond `now`, moved on by each read of the performance counter
    UINT devices = 1;
    MMRESULT openResult = MMSYSERR_NOERROR;
    MMRESULT closeResult = MMSYSERR_NOERROR;
    MMRESULT sendResult = MMSYSERR_NOERROR;
    MMRESULT offResult = MMSYSERR_NOERROR; // of note-offs alone, when sendResult lets them through
    int open = 0;                          // devices open now
    std::vector<Shot> shots;
    int periods = 0;   // timeBeginPeriod less timeEndPeriod
    int turnAtSet = 0; // the clock's millisecond turns inside this timeSetEvent call (1 the next, 0 never)
    int badKills = 0;  // timeKillEvent on an id that is not set (fired, killed, never given)
    mutable std::mutex lock;
    // With the virtual timers: run on the test's thread while the click
    // thread is held inside its next sound or beep call, before the call
    // is logged (as a switch-off that comes between the click thread's
    // take of a click and its start).
    std::function<void()> insideClick;
    std::atomic<int> inside{0}; // 1: the click thread is held, 2: let go

    // The click thread's side: held while `insideClick` runs, if one is set.
    void HoldInsideClick();

    void Reset();
    void Log(const char* what, DWORD value);
    std::vector<DWORD> Times(const std::string& what, DWORD value = 0) const;
    std::vector<Call> Calls(const std::string& what) const;
    size_t Count(const std::string& what) const;
    // With the virtual timers: runs the callbacks of the one-shots due up to
    // `t`, in order, each at its due time; then the clock stands at `t`.
    void RunShotsUntil(DWORD t);
    size_t LiveShots() const;
};

extern Recorder g_rec;

constexpr DWORD kNoteOn = 0x00404B99;
constexpr DWORD kNoteOff = 0x00004B99;
