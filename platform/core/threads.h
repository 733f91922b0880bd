// Internal to the kernel32 functions: what the layer offers only through
// GetProcAddress, as the platform has it only in newer versions.
#pragma once

#include "win32.h"

// CreateWaitableTimerExW, with the name taken as a pointer: the layer offers
// no named timers, so no name is ever read.
HANDLE WINAPI TpxCreateWaitableTimerExW(LPSECURITY_ATTRIBUTES lpTimerAttributes, const void* lpTimerName, DWORD dwFlags,
                                        DWORD dwDesiredAccess);
