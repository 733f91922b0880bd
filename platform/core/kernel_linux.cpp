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

namespace {

// The bytes of the program's path; false when there is none, or one longer
// than any the system resolves.
bool ProgramPath(std::string& path)
{
    char buffer[PATH_MAX + 1];
    const ssize_t len = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (len < 0 || static_cast<size_t>(len) >= sizeof buffer)
        return false;
    path.assign(buffer, static_cast<size_t>(len));
    return true;
}

// Copies `path` into the caller's buffer of `size` units (size > 0). A path
// that does not fit is cut to size - 1 units and terminated, and the call
// returns size, as Windows does; only a result below size is the whole
// path.
template <class Path, class Unit> DWORD CopyCut(const Path& path, Unit* out, DWORD size)
{
    const DWORD n = static_cast<DWORD>(path.size());
    const DWORD copied = n >= size ? size - 1 : n;
    path.copy(out, copied);
    out[copied] = 0;
    return n >= size ? size : n;
}

} // namespace

DWORD WINAPI GetModuleFileNameA(HMODULE, LPSTR lpFilename, DWORD nSize)
{
    if (lpFilename == nullptr || nSize == 0)
        return 0;
    std::string path;
    if (!ProgramPath(path)) {
        lpFilename[0] = '\0';
        return 0;
    }
    return CopyCut(path, lpFilename, nSize);
}

// The wide form: the same path in the Windows form of widepath.h (UTF-16,
// '\\' between the folders), cut to the buffer as above, in UTF-16 units.
DWORD WINAPI GetModuleFileNameW(HMODULE, LPWSTR lpFilename, DWORD nSize)
{
    if (lpFilename == nullptr || nSize == 0)
        return 0;
    std::string path;
    if (!ProgramPath(path)) {
        lpFilename[0] = 0;
        return 0;
    }
    return CopyCut(tpx::core::WindowsPath(path), lpFilename, nSize);
}
