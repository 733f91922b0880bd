// A recorder behind the sound and MIDI services: every call is logged with
// the time of the virtual clock, and the results can be set per test.
#pragma once

#include <string>
#include <vector>

#include "win32.h"

struct Call {
    std::string what; // "sound", "stop", "beep", "open", "close", "msg"
    DWORD time;
    DWORD value; // the short message, or the beep frequency
};

struct Recorder {
    std::vector<Call> calls;
    DWORD now = 0;
    UINT devices = 1;
    MMRESULT openResult = MMSYSERR_NOERROR;
    MMRESULT closeResult = MMSYSERR_NOERROR;
    MMRESULT sendResult = MMSYSERR_NOERROR;
    int open = 0; // devices open now

    void Reset() { *this = Recorder(); }
    std::vector<DWORD> Times(const std::string& what, DWORD value = 0) const;
    size_t Count(const std::string& what) const;
};

extern Recorder g_rec;

constexpr DWORD kNoteOn = 0x00404B99;
constexpr DWORD kNoteOff = 0x00004B99;
