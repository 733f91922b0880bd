// STUB: replaced by the help service.
#include "win32.h"
BOOL WINAPI WinHelpA(HWND, LPCSTR, UINT, ULONG_PTR) { return FALSE; }
