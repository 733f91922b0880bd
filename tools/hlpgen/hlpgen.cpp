// Compiles the help text into the help file the program ships.
// Usage: hlpgen SOURCE.txt OUT.hlp
#include <cstdio>
#include <fstream>
#include <sstream>

#include "hlpcompile.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hlpgen SOURCE OUT.hlp\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "hlpgen: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream source;
    source << in.rdbuf();
    std::string bytes, error;
    if (!TpxCompileHelp(source.str(), bytes, error)) {
        // "line N: why" as "SOURCE:N: why", as compilers say it.
        const char* why = error.c_str();
        if (error.compare(0, 5, "line ") == 0)
            std::fprintf(stderr, "%s:%s\n", argv[1], why + 5);
        else
            std::fprintf(stderr, "%s: %s\n", argv[1], why);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "hlpgen: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
