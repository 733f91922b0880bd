// The sources of the Compiled HTML Help file that hlpgen writes for chmcmd.
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "hlpcompile.h"

namespace {

std::map<std::string, std::string> Project(const std::string& source)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::string error;
    EXPECT_TRUE(TpxHtmlHelpProject(source, "t", files, error)) << error;
    return {files.begin(), files.end()};
}

TEST(HtmlHelp, OnePagePerTopicNamedByItsNumber)
{
    auto files =
        Project("@title Hilfe\n@topic 7 Erste\nText [[4000000000|weiter]].\n@topic 4000000000 Zweite\n- a\n- b\n");
    ASSERT_EQ(files.size(), 4u);
    ASSERT_TRUE(files.count("7.htm") && files.count("4000000000.htm") && files.count("t.hhc") && files.count("t.hhp"));
    EXPECT_NE(files["7.htm"].find("<title>Erste</title>"), std::string::npos);
    EXPECT_NE(files["7.htm"].find("<a href=\"4000000000.htm\">weiter</a>"), std::string::npos);
    EXPECT_NE(files["4000000000.htm"].find("<ul>\r\n<li>a</li>\r\n<li>b</li>\r\n</ul>"), std::string::npos);
    // The contents in the order of the text, the first topic the default page.
    const std::string& hhc = files["t.hhc"];
    EXPECT_LT(hhc.find("value=\"7.htm\""), hhc.find("value=\"4000000000.htm\""));
    EXPECT_NE(files["t.hhp"].find("Default topic=7.htm\r\n"), std::string::npos);
    EXPECT_NE(files["t.hhp"].find("Title=Hilfe\r\n"), std::string::npos);
    EXPECT_NE(files["t.hhp"].find("Compiled file=t.chm\r\n"), std::string::npos);
}

// Markup characters of the text stay text; code page 1252 stays as it is,
// declared in each page.
TEST(HtmlHelp, TextIsEscapedAndInCodePage1252)
{
    auto files = Project("@topic 1 A<b>&\"\n**f\xC3\xBCr** <i> & \"x\" \xE2\x80\x93\n| K<1> | **W** |\n| 1 | 2 |\n");
    const std::string& page = files["1.htm"];
    EXPECT_NE(page.find("charset=windows-1252"), std::string::npos);
    EXPECT_NE(page.find("<h1>A&lt;b&gt;&amp;&quot;</h1>"), std::string::npos);
    EXPECT_NE(page.find("<p><b>f\xFCr</b> &lt;i&gt; &amp; &quot;x&quot; \x96</p>"), std::string::npos);
    EXPECT_NE(page.find("<tr><th>K&lt;1&gt;</th><th><b>W</b></th></tr>\r\n<tr><td>1</td><td>2</td></tr>"),
              std::string::npos);
    EXPECT_NE(files["t.hhc"].find("value=\"A&lt;b&gt;&amp;&quot;\""), std::string::npos);
}

// The same errors as for the Windows Help file, and nothing written.
TEST(HtmlHelp, RefusesWhatTheHelpCompilerRefuses)
{
    const char* bad[] = {"", "text before\n@topic 1 A\n", "@topic 1 A\n[[2|nowhere]]\n", "@topic 1 A\n@topic 1 B\n",
                         "@topic 1 A\n\xD0\x9C\n"};
    for (const char* source : bad) {
        std::vector<std::pair<std::string, std::string>> files{{"kept", "x"}};
        std::string error;
        EXPECT_FALSE(TpxHtmlHelpProject(source, "t", files, error)) << source;
        EXPECT_FALSE(error.empty()) << source;
        EXPECT_EQ(files.size(), 1u) << source;
    }
}

} // namespace
