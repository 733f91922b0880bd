// The MIDI disk backend's log: a line for each call, in the order of the
// calls, each stamped with the monotonic clock inside its call.
#include "win32.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The log is opened with the process's first call, in the current folder:
// every test of this process runs in one with umlauts, as users have them.
class InFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        base_ = std::filesystem::temp_directory_path() / ("tpx-midi-disk-" + std::to_string(getpid()));
        dir_ = base_ / "Übungsräume";
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        std::filesystem::current_path("/");
        std::filesystem::remove_all(base_);
    }
    static inline std::filesystem::path base_, dir_;
};
const auto* const g_inFolder = ::testing::AddGlobalTestEnvironment(new InFolder);

double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST(MidiDisk, LogsEachCallWithItsTime)
{
    struct Stamp {
        double before, after;
        std::string text;
    };
    std::vector<Stamp> stamps;
    HMIDIOUT h = nullptr;
    double t = NowMs();
    ASSERT_EQ(midiOutOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    stamps.push_back({t, NowMs(), "open 1"});
    const DWORD msgs[] = {0x00404B99, 0x00004B99, 0x000005C0, 0x000000F8};
    const char* texts[] = {"99 4b 40", "99 4b 00", "c0 05", "f8"};
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        t = NowMs();
        ASSERT_EQ(midiOutShortMsg(h, msgs[i]), MMSYSERR_NOERROR);
        stamps.push_back({t, NowMs(), texts[i]});
    }
    EXPECT_EQ(midiOutShortMsg(h, 0x00000040), MMSYSERR_INVALPARAM); // refused: not logged
    t = NowMs();
    ASSERT_EQ(midiOutClose(h), MMSYSERR_NOERROR);
    stamps.push_back({t, NowMs(), "close 1"});

    std::ifstream log(InFolder::dir_ / "tempix-midi.txt");
    ASSERT_TRUE(log) << "no tempix-midi.txt in " << InFolder::dir_;
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // This test's calls are the last: the others of the process came first.
    ASSERT_GE(lines.size(), stamps.size());
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(stamps.size()));
    const unsigned handle = std::stoul(lines.front().substr(lines.front().find("open ") + 5));
    stamps.front().text = "open " + std::to_string(handle);
    stamps.back().text = "close " + std::to_string(handle);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        double ms = 0;
        in >> ms;
        std::string rest;
        std::getline(in >> std::ws, rest);
        EXPECT_EQ(rest, stamps[i].text) << "line " << i;
        // Milliseconds to three decimals: half a microsecond either way.
        EXPECT_GE(ms, stamps[i].before - 0.0005) << lines[i];
        EXPECT_LE(ms, stamps[i].after + 0.0005) << lines[i];
    }
}

} // namespace
