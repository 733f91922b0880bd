// Writes the fuzzer's seeds that the help compiler cannot make: the crafted
// files of tests/help/samples.h, whose commands make much markup and little
// text. Usage: seeds DIR
#include <cstdio>
#include <string>

#include "samples.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } seeds[] = {
        {"crafted-paragraph-ends.hlp", tpxtest::Crafted("\x82")},
        {"crafted-line-breaks.hlp", tpxtest::Crafted("\x81")},
        {"crafted-empty-jumps.hlp", tpxtest::Crafted("")},
        {"crafted-links.hlp", tpxtest::Crafted("", 240, true)},
        {"crafted-paragraphs.hlp", tpxtest::Crafted("\x82", 100, true)},
    };
    for (const auto& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (seed.bytes.isEmpty() || f == nullptr ||
            std::fwrite(seed.bytes.constData(), 1, static_cast<size_t>(seed.bytes.size()), f) !=
                static_cast<size_t>(seed.bytes.size()) ||
            std::fclose(f) != 0) {
            std::fprintf(stderr, "seeds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
