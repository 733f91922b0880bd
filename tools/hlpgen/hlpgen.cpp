// Compiles the help text into the help files the program ships.
// Usage: hlpgen SOURCE.txt OUT.hlp           the Windows Help file
//        hlpgen --html SOURCE.txt DIR NAME   the sources of NAME.chm in DIR,
//                                            for chmcmd (DIR must exist)
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "hlpcompile.h"

namespace {

void SayError(const char* source, const std::string& error)
{
    // "line N: why" as "SOURCE:N: why", as compilers say it.
    const char* why = error.c_str();
    if (error.compare(0, 5, "line ") == 0)
        std::fprintf(stderr, "%s:%s\n", source, why + 5);
    else
        std::fprintf(stderr, "%s: %s\n", source, why);
}

bool Write(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "hlpgen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const bool html = argc == 5 && std::string(argv[1]) == "--html";
    if (argc != 3 && !html) {
        std::fprintf(stderr, "usage: hlpgen SOURCE OUT.hlp | hlpgen --html SOURCE DIR NAME\n");
        return 2;
    }
    const char* sourceName = argv[html ? 2 : 1];
    std::ifstream in(sourceName, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "hlpgen: cannot read %s\n", sourceName);
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();
    std::string error;
    if (html) {
        std::vector<std::pair<std::string, std::string>> files;
        if (!TpxHtmlHelpProject(source.str(), argv[4], files, error)) {
            SayError(sourceName, error);
            return 1;
        }
        for (const auto& [name, bytes] : files)
            if (!Write(std::string(argv[3]) + "/" + name, bytes))
                return 1;
        return 0;
    }
    std::string bytes;
    if (!TpxCompileHelp(source.str(), bytes, error)) {
        SayError(sourceName, error);
        return 1;
    }
    return Write(argv[2], bytes) ? 0 : 1;
}
