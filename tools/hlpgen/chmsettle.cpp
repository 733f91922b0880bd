// chmcmd stamps each file it makes with the time of day, in two places: the
// file's header and the timestamp entry of its #SYSTEM. This sets both to
// zero, so that the same help text makes the same file at any time.
// Usage: chmsettle IN.chm OUT.chm
#include <chm_lib.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The #SYSTEM object as the file holds it (it is stored uncompressed).
bool SystemObject(const char* path, std::string& out)
{
    chmFile* h = chm_open(path);
    if (h == nullptr)
        return false;
    chmUnitInfo ui;
    bool ok = chm_resolve_object(h, "/#SYSTEM", &ui) == CHM_RESOLVE_SUCCESS && ui.space == CHM_UNCOMPRESSED &&
              ui.length > 4 && ui.length < (1u << 20);
    if (ok) {
        out.assign(static_cast<size_t>(ui.length), '\0');
        ok = chm_retrieve_object(h, &ui, reinterpret_cast<unsigned char*>(out.data()), 0,
                                 static_cast<LONGINT64>(ui.length)) == static_cast<LONGINT64>(ui.length);
    }
    chm_close(h);
    return ok;
}

unsigned Le16(const std::string& b, size_t at)
{
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned>(static_cast<unsigned char>(b[at + 1])) << 8;
}

int Fail(const char* why, const char* path)
{
    std::fprintf(stderr, "chmsettle: %s: %s\n", path, why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: chmsettle IN.chm OUT.chm\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string file = all.str();
    if (!in || file.size() < 0x18 || file.compare(0, 4, "ITSF") != 0)
        return Fail("not a Compiled HTML Help file", argv[1]);
    std::string system;
    if (!SystemObject(argv[1], system))
        return Fail("no readable #SYSTEM", argv[1]);
    size_t at = file.find(system);
    if (at == std::string::npos || file.find(system, at + 1) != std::string::npos)
        return Fail("#SYSTEM not found once in the file", argv[1]);

    file.replace(0x10, 4, 4, '\0');
    // After the version: entries of a 16-bit code, a 16-bit length and data.
    bool stamped = false;
    for (size_t p = 4; p + 4 <= system.size();) {
        unsigned code = Le16(system, p), len = Le16(system, p + 2);
        if (p + 4 + len > system.size())
            return Fail("#SYSTEM entries overrun", argv[1]);
        if (code == 10 && len >= 4) {
            file.replace(at + p + 4, 4, 4, '\0');
            stamped = true;
        }
        p += 4 + len;
    }
    if (!stamped)
        return Fail("no timestamp in #SYSTEM", argv[1]);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out)
        return Fail("cannot write", argv[2]);
    std::string check;
    if (!SystemObject(argv[2], check))
        return Fail("unreadable once settled", argv[2]);
    return 0;
}
