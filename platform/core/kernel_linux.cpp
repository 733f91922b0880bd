// The kernel32 services on Linux: the program path.
#include "win32.h"

#include <climits>
#include <cstring>
#include <string>
#include <unistd.h>

#include "widepath.h"

// Paths and the A-functions. The program's texts are code page 1252, but a
// path is not a text here: the Linux file system names files by bytes (as a
// rule UTF-8, whatever the locale), and many names ("Москва", "音楽") have no
// code page 1252 form at all. So every A-function of the layer passes a
// file-system path as opaque bytes, unchanged, both ways: GetModuleFileNameA
// hands out the bytes of the program's path, and WinHelpA opens the bytes it
// is given. The program only copies such bytes and cuts them at '\' or '/',
// which never occur inside a multi-byte UTF-8 character. Only texts shown to
// the user (window titles, labels, message boxes) are read as code page
// 1252; were a path ever shown, it would show its UTF-8 bytes as 1252
// characters ("jÃ¼rgen"), but the program shows none.
//
// A path that does not fit the buffer is cut to nSize - 1 bytes and
// terminated, and the call returns nSize, as Windows does; only a
// result below nSize is the whole path.
DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR lpFilename, DWORD nSize)
{
    if (lpFilename == nullptr || nSize == 0)
        return 0;
    char path[PATH_MAX + 1];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) {
        lpFilename[0] = '\0'; // no path, or one longer than any the system resolves
        return 0;
    }
    DWORD n = static_cast<DWORD>(len);
    if (n >= nSize) {
        std::memcpy(lpFilename, path, nSize - 1);
        lpFilename[nSize - 1] = '\0';
        return nSize;
    }
    std::memcpy(lpFilename, path, n);
    lpFilename[n] = '\0';
    return n;
}

// The wide form: the same path in the Windows form of widepath.h (UTF-16,
// '\\' between the folders), cut to the buffer as above, in UTF-16 units.
DWORD WINAPI GetModuleFileNameW(HMODULE, LPWSTR lpFilename, DWORD nSize)
{
    if (lpFilename == nullptr || nSize == 0)
        return 0;
    char path[PATH_MAX + 1];
    ssize_t len = readlink("/proc/self/exe", path, sizeof path);
    if (len < 0 || static_cast<size_t>(len) >= sizeof path) {
        lpFilename[0] = 0;
        return 0;
    }
    std::u16string wide = TpxWindowsPath(std::string(path, static_cast<size_t>(len)));
    DWORD n = static_cast<DWORD>(wide.size());
    if (n >= nSize) {
        wide.copy(lpFilename, nSize - 1);
        lpFilename[nSize - 1] = 0;
        return nSize;
    }
    wide.copy(lpFilename, n);
    lpFilename[n] = 0;
    return n;
}
