// Where the program looks for its help files.
#include <gtest/gtest.h>
#include <string>

#include "delay.h"

namespace {

std::u16string W(const WCHAR* s)
{
    return std::u16string(s);
}

struct PathCase {
    const char16_t* app;
    const char* file;
    const char16_t* help;
};

// The program's path as GetModuleFileNameW gives it: on Windows, and from the
// Linux layer, '\' between the folders (the layer shows a '\' inside a Linux
// file name as U+F05C).
TEST(HelpPath, NamesTheFileBesideTheProgram)
{
    const PathCase cases[] = {
        {u"C:\\Tools\\prog.exe", HELPFILE, u"C:\\Tools\\tempix_pd.hlp"},
        {u"C:\\Tools\\prog.exe", HTMLHELPFILE, u"C:\\Tools\\tempix_pd.chm"},
        {u"\\opt\\tempix\\tempix", HELPFILE, u"\\opt\\tempix\\tempix_pd.hlp"},
        {u"\\tempix", HTMLHELPFILE, u"\\tempix_pd.chm"},
        {u"tempix", HELPFILE, u"tempix\\tempix_pd.hlp"},
        {u"", HELPFILE, u"\\tempix_pd.hlp"},
        {u"C:\\Tools\\", HELPFILE, u"C:\\Tools\\tempix_pd.hlp"},
        // Only the backslash separates: a '/' (which Windows never puts in
        // the program's path) stays, and so does the Linux layer's '\'
        // inside a name ("/home/a/b\tempix", "/home/a\b/tempix").
        {u"C:\\Programme/Tempix\\tempix.exe", HELPFILE, u"C:\\Programme/Tempix\\tempix_pd.hlp"},
        {u"C:\\Tools\\a/b", HELPFILE, u"C:\\Tools\\tempix_pd.hlp"},
        {u"\\home\\a\\b\uF05Ctempix", HELPFILE, u"\\home\\a\\tempix_pd.hlp"},
        {u"\\home\\a\uF05Cb\\tempix", HTMLHELPFILE, u"\\home\\a\uF05Cb\\tempix_pd.chm"},
        // Folder names of any script.
        {u"C:\\Users\\J\u00FCrgen\\tempix.exe", HELPFILE, u"C:\\Users\\J\u00FCrgen\\tempix_pd.hlp"},
        {u"Z:\\tmp\\\u00C4rger & S\u00F6hne\\tempix.exe", HTMLHELPFILE,
         u"Z:\\tmp\\\u00C4rger & S\u00F6hne\\tempix_pd.chm"},
        {u"C:\\\u041C\u043E\u0441\u043A\u0432\u0430\\tempix.exe", HELPFILE,
         u"C:\\\u041C\u043E\u0441\u043A\u0432\u0430\\tempix_pd.hlp"},
        {u"\\\u97F3\u697D\\\u97F3", HTMLHELPFILE, u"\\\u97F3\u697D\\tempix_pd.chm"},
        // A character beyond the basic plane, as a surrogate pair.
        {u"C:\\\U0001D11E\\tempix.exe", HELPFILE, u"C:\\\U0001D11E\\tempix_pd.hlp"},
    };
    for (const PathCase& c : cases) {
        WCHAR out[MAXPATH + 14];
        std::fill(std::begin(out), std::end(out), u'x');
        HelpPathFor(c.app, c.file, out, MAXPATH + 14);
        EXPECT_EQ(W(out), std::u16string(c.help)) << "program at (UTF-16 units) " << W(c.app).size() << ", " << c.file;
    }
}

// g_AppPath holds at most 511 characters; every result fits the 526 of the
// help path, and nothing is written beyond it; a buffer too small gets the
// path cut and terminated.
TEST(HelpPath, AFullProgramPathFits)
{
    const std::u16string name = u"tempix_pd.hlp";
    const std::u16string longest[] = {
        std::u16string(511, u'a'),                                                   // no separator: 525 characters
        u"\\" + std::u16string(508, u'd') + u"\\p",                                  // separator at the very end
        u"C:\\" + std::u16string(400, u'\u0434') + u"\\" + std::u16string(107, u'p') // one far from the end
    };
    const std::u16string expected[] = {
        longest[0] + u"\\" + name,
        longest[1].substr(0, 511 - 1) + name,
        longest[2].substr(0, 3 + 400 + 1) + name,
    };
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(longest[i].size(), 511u);
        WCHAR out[MAXPATH + 14 + 8];
        std::fill(std::begin(out), std::end(out), u'#');
        HelpPathFor(longest[i].c_str(), HELPFILE, out, MAXPATH + 14);
        EXPECT_EQ(W(out), expected[i]);
        for (size_t k = MAXPATH + 14; k < sizeof out / sizeof out[0]; ++k)
            EXPECT_EQ(out[k], u'#') << "written beyond the buffer at " << k;
    }
    WCHAR small[8];
    std::fill(std::begin(small), std::end(small), u'#');
    HelpPathFor(u"C:\\Tools\\prog.exe", HELPFILE, small, 6);
    EXPECT_EQ(W(small), u"C:\\te");
    EXPECT_EQ(small[6], u'#');
}

} // namespace
