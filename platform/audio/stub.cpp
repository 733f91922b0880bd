// STUB: replaced by the sound service.
#include "win32.h"
BOOL WINAPI sndPlaySoundA(LPCSTR, UINT) { return FALSE; }
BOOL WINAPI Beep(DWORD, DWORD) { return FALSE; }
