// STUB: replaced by the MIDI service.
#include "win32.h"
UINT WINAPI midiOutGetNumDevs(void) { return 0; }
MMRESULT WINAPI midiOutOpen(LPHMIDIOUT, UINT, ULONG_PTR, ULONG_PTR, DWORD) { return MMSYSERR_BADDEVICEID; }
MMRESULT WINAPI midiOutClose(HMIDIOUT) { return MMSYSERR_INVALHANDLE; }
MMRESULT WINAPI midiOutShortMsg(HMIDIOUT, DWORD) { return MMSYSERR_INVALHANDLE; }
// The text returned is empty, and even its terminator is written only when the buffer has room for
// one: with n at 0, t is left untouched.
MMRESULT WINAPI midiOutGetErrorTextA(MMRESULT, LPSTR t, UINT n) { if (n) t[0] = 0; return MMSYSERR_NOERROR; }
