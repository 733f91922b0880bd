// The process and its modules: GetCurrentProcess, GetModuleHandleA,
// LoadLibraryA, GetProcAddress, SetProcessInformation.
//
// A program looks up at run time the kernel32 functions that only newer
// versions of the platform have; of those the layer offers
// SetProcessInformation and CreateWaitableTimerExW, so that a program finds
// them where the platform has them. Power throttling, which the first
// switches, does not exist here: every timer keeps its precision whether the
// window is seen or not, so the call changes nothing.
#include "threads.h"

#include <cstring>
#include <strings.h>

namespace {

char g_kernel32;

HMODULE Kernel32()
{
    return reinterpret_cast<HMODULE>(&g_kernel32);
}

} // namespace

HANDLE WINAPI GetCurrentProcess(void)
{
    return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1)); // the platform's pseudo handle
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName)
{
    if (lpModuleName != nullptr &&
        (strcasecmp(lpModuleName, "kernel32.dll") == 0 || strcasecmp(lpModuleName, "kernel32") == 0))
        return Kernel32();
    return nullptr; // no other module is offered
}

// No library loads by name: a Windows without the libraries a program
// looks for, HTML Help's hhctrl.ocx among them, as a Windows may be.
HMODULE WINAPI LoadLibraryA(LPCSTR)
{
    return nullptr;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (hModule != Kernel32() || lpProcName == nullptr || IS_INTRESOURCE(lpProcName))
        return nullptr;
    if (std::strcmp(lpProcName, "SetProcessInformation") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&SetProcessInformation));
    if (std::strcmp(lpProcName, "CreateWaitableTimerExW") == 0)
        return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&TpxCreateWaitableTimerExW));
    return nullptr;
}

BOOL WINAPI SetProcessInformation(HANDLE hProcess, PROCESS_INFORMATION_CLASS ProcessInformationClass,
                                  LPVOID ProcessInformation, DWORD ProcessInformationSize)
{
    if (hProcess != GetCurrentProcess() || ProcessInformation == nullptr)
        return FALSE;
    if (ProcessInformationClass != ProcessPowerThrottling ||
        ProcessInformationSize != sizeof(PROCESS_POWER_THROTTLING_STATE))
        return FALSE;
    const auto* state = static_cast<const PROCESS_POWER_THROTTLING_STATE*>(ProcessInformation);
    return state->Version == PROCESS_POWER_THROTTLING_CURRENT_VERSION ? TRUE : FALSE;
}
