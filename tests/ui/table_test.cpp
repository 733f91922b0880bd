// The delay table: every label for every tempo against exact arithmetic.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "delay.h"
#include "harness.h"
#include "resource.h"

namespace {

struct Row {
    int id;
    int num, den; // the label shows beat * num / den
};
const Row kRows[] = {{NOTE1, 4, 1},  {NOTE2, 2, 1},    {NOTE4, 1, 1},    {NOTE8, 1, 2},    {NOTE16, 1, 4},
                     {NOTE32, 1, 8}, {TRIPLET2, 4, 3}, {TRIPLET4, 2, 3}, {TRIPLET8, 1, 3}, {TRIPLET16, 1, 6}};

// 60000 * num / (tempo * den) in exact integers, rounded to four decimals
// with halves rounded up, right-justified to ten characters.
std::string Exact(int tempo, int num, int den)
{
    std::uint64_t p = 60000ull * static_cast<std::uint64_t>(num) * 10000ull;
    std::uint64_t q = static_cast<std::uint64_t>(tempo) * static_cast<std::uint64_t>(den);
    std::uint64_t units = p / q;
    if (2 * (p % q) >= q)
        ++units;
    char text[32];
    std::snprintf(text, sizeof text, "%10llu.%04llu", static_cast<unsigned long long>(units / 10000),
                  static_cast<unsigned long long>(units % 10000));
    // "%10llu" pads the integer part alone; re-justify the whole text.
    std::string s(text);
    s.erase(0, s.find_first_not_of(' '));
    return std::string(s.size() < 10 ? 10 - s.size() : 0, ' ') + s;
}

} // namespace

TEST(DelayTable, EveryTempoMatchesExactRounding)
{
    RunTempix([](HWND dlg) {
        for (int tempo = MINTEMPO; tempo <= MAXTEMPO; ++tempo) {
            dtor(dlg, tempo, TRUE, TRUE);
            for (const Row& row : kRows)
                ASSERT_EQ(ItemText(dlg, row.id), Exact(tempo, row.num, row.den))
                    << "tempo " << tempo << ", label " << row.id;
        }
    });
}

TEST(DelayTable, KnownValues)
{
    RunTempix([](HWND dlg) {
        struct Case {
            int tempo, id;
            const char* text;
        } cases[] = {
            {120, NOTE1, " 2000.0000"},     {120, NOTE4, "  500.0000"},     {120, NOTE32, "   62.5000"},
            {120, TRIPLET2, "  666.6667"},  {120, TRIPLET16, "   83.3333"}, {130, NOTE4, "  461.5385"},
            {130, NOTE1, " 1846.1538"},     {97, NOTE4, "  618.5567"},      {128, NOTE32, "   58.5938"},
            {256, NOTE16, "   58.5938"},    {12, NOTE1, "20000.0000"},      {300, NOTE32, "   25.0000"},
            {300, TRIPLET16, "   33.3333"},
        };
        for (const Case& c : cases) {
            dtor(dlg, c.tempo, TRUE, TRUE);
            EXPECT_EQ(ItemText(dlg, c.id), c.text) << "tempo " << c.tempo;
        }
    });
}

TEST(DelayTable, ClampAndBeatLength)
{
    struct Case {
        int in, tempo;
        unsigned tick;
    } cases[] = {{120, 120, 500}, {130, 130, 461}, {97, 97, 618}, {12, 12, 5000},  {300, 300, 200},
                 {0, 12, 5000},   {-5, 12, 5000},  {7, 12, 5000}, {301, 300, 200}, {1000, 300, 200}};
    ResetProgramState();
    for (const Case& c : cases) {
        dtor(nullptr, c.in, TRUE, TRUE); // no window: only the state changes
        EXPECT_EQ(g_Tempo, c.tempo) << c.in;
        EXPECT_EQ(g_Tick, c.tick) << c.in;
    }
}

TEST(DelayTable, TitleAndSliderFollowTheTempo)
{
    RunTempix([](HWND dlg) {
        dtor(dlg, 300, TRUE, TRUE);
        EXPECT_EQ(WindowText(dlg), "300 BPM - Tempix 0.99p");
        EXPECT_EQ(SliderPos(), 12);
        // Without settext the edit box keeps what it has; the echo of a
        // rewritten box moves the slider even when the caller did not.
        SetDlgItemTextA(dlg, TEMPOEDIT, "5");
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "5");
        EXPECT_EQ(g_Tempo, 12);
        EXPECT_EQ(SliderPos(), 300);
        dtor(dlg, 200, TRUE, FALSE);
        EXPECT_EQ(ItemText(dlg, TEMPOEDIT), "200");
        EXPECT_EQ(SliderPos(), 112);
        EXPECT_EQ(WindowText(dlg), "200 BPM - Tempix 0.99p");
    });
}
