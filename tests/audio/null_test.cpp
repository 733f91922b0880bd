// The sound service on the null backend (tpx_audio_null): sounds are taken
// and last as long as on a sound card, and nothing is written anywhere.
#include "waves.h"
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(NullOutput, TakesEverySoundForItsTimeAndKeepsNothing)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tpx-null-" + std::to_string(getpid())) / "Ausgabe für nichts";
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);

    // 80 ms of sound at 22050 Hz, which the output converts.
    const std::vector<std::int32_t> values(1764, 8000);
    const waves::Bytes image = waves::Wave(waves::Format{1, 1, 22050, 16}, values);
    const LPCSTR sound = reinterpret_cast<LPCSTR>(image.data());

    double t = NowMs();
    EXPECT_TRUE(Beep(440, 100));
    EXPECT_GE(NowMs() - t, 100.0) << "Beep returns when its tone has ended";
    t = NowMs();
    EXPECT_TRUE(sndPlaySoundA(sound, SND_MEMORY));
    EXPECT_GE(NowMs() - t, 80.0) << "a synchronous sound returns when it has ended";
    EXPECT_TRUE(sndPlaySoundA(sound, SND_MEMORY | SND_ASYNC));
    EXPECT_TRUE(sndPlaySoundA(nullptr, 0));
    // What the service refuses it refuses on any output.
    const waves::Bytes garbage(64, 0x5A);
    EXPECT_FALSE(sndPlaySoundA(reinterpret_cast<LPCSTR>(garbage.data()), SND_MEMORY | SND_ASYNC));
    EXPECT_FALSE(Beep(20, 10));

    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir.parent_path());
}

} // namespace
