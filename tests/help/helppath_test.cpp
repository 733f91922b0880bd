// Where the program looks for its help file.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "delay.h"

namespace {

struct PathCase {
    const char* app;
    const char* help;
};

TEST(HelpPath, NamesTheFileBesideTheProgram)
{
    const PathCase cases[] = {
        {"C:\\Tools\\prog.exe", "C:\\Tools\\tempix_pd.hlp"},
        {"/opt/tempix/tempix", "/opt/tempix/tempix_pd.hlp"},
        {"/tempix", "/tempix_pd.hlp"},
        {"tempix", "tempix\\tempix_pd.hlp"},
        {"", "\\tempix_pd.hlp"},
        {"C:\\Programme/Tempix\\tempix.exe", "C:\\Programme/Tempix\\tempix_pd.hlp"},
        {"/home/a\\b/tempix", "/home/a\\b/tempix_pd.hlp"},
        {"/home/a/b\\tempix", "/home/a/b\\tempix_pd.hlp"},
        {"C:\\Tools\\", "C:\\Tools\\tempix_pd.hlp"},
        // The bytes of other scripts are never taken for separators.
        {"/tmp/j\xC3\xBCrgen/tempix", "/tmp/j\xC3\xBCrgen/tempix_pd.hlp"},
        {"/tmp/\xC3\x84rger & S\xC3\xB6hne/tempix", "/tmp/\xC3\x84rger & S\xC3\xB6hne/tempix_pd.hlp"},
        {"/\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0/tempix",
         "/\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0/tempix_pd.hlp"},
        {"/\xE9\x9F\xB3\xE6\xA5\xBD/\xE9\x9F\xB3", "/\xE9\x9F\xB3\xE6\xA5\xBD/tempix_pd.hlp"},
    };
    for (const PathCase& c : cases) {
        char out[MAXPATH + 14];
        std::memset(out, 'x', sizeof out);
        HelpPathFor(c.app, out, sizeof out);
        EXPECT_STREQ(out, c.help) << "program at " << c.app;
    }
}

// g_AppPath holds at most 511 characters; every result fits the 526 of the
// help path, and nothing is written beyond it.
TEST(HelpPath, AFullProgramPathFits)
{
    const std::string name = "tempix_pd.hlp";
    const std::string longest[] = {
        std::string(511, 'a'),                                        // no separator: 525 characters
        "/" + std::string(508, 'd') + "/p",                           // separator at the very end
        "C:\\" + std::string(400, 'd') + "\\" + std::string(107, 'p') // one far from the end
    };
    const std::string expected[] = {
        longest[0] + "\\" + name,
        longest[1].substr(0, 511 - 1) + name,
        longest[2].substr(0, 3 + 400 + 1) + name,
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(longest[i].size(), 511u);
        char out[MAXPATH + 14 + 8];
        std::memset(out, '#', sizeof out);
        HelpPathFor(longest[i].c_str(), out, MAXPATH + 14);
        EXPECT_EQ(std::string(out), expected[i]);
        for (size_t k = MAXPATH + 14; k < sizeof out; ++k)
            EXPECT_EQ(out[k], '#') << "written beyond the buffer at " << k;
    }
}

} // namespace
