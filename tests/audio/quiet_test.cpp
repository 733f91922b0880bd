// Without any sound server or card, the sound calls do nothing, say nothing.
// CTest runs this with the servers pointed at addresses where none listens.
#include "clickwav.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// Everything written on stderr while `body` runs.
template <class F> std::string Stderr(F body)
{
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    body();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(capture);
    return text;
}

TEST(SoundWithoutOutput, CallsFailQuietly)
{
    const std::string said = Stderr([] {
        // The first sound starts opening the output and is kept for it;
        // Beep waits for the open to end, which finds nothing.
        sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), SND_MEMORY | SND_ASYNC);
        EXPECT_FALSE(Beep(2160, 4));
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(sndPlaySoundA(reinterpret_cast<LPCSTR>(clickwav), SND_MEMORY | SND_ASYNC));
            EXPECT_FALSE(Beep(2160, 4));
            EXPECT_TRUE(sndPlaySoundA(nullptr, SND_MEMORY | SND_ASYNC)) << "nothing to stop is no failure";
        }
    });
    EXPECT_EQ(said, "");
}

} // namespace
