// The program's own path as GetModuleFileNameA and GetModuleFileNameW hand it out.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "widepath.h"
#include "win32.h"

namespace {

std::string Full()
{
    char path[4096];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, sizeof path);
    EXPECT_EQ(std::strlen(path), n);
    return path;
}

TEST(ModulePath, NamesTheRunningProgram)
{
    const std::string path = Full();
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.substr(path.rfind('/')), "/help_tests");
}

// A buffer too small gets the path cut to its size, terminated, and the
// call returns the buffer's size; only a result below it is the whole path.
TEST(ModulePath, CutsToTheBufferAndSaysSo)
{
    const std::string path = Full();
    const DWORD n = static_cast<DWORD>(path.size());
    const DWORD sizes[] = {1, 2, n / 2, n, n + 1, n + 2};
    for (DWORD size : sizes) {
        char buffer[4096 + 8];
        std::memset(buffer, '#', sizeof buffer);
        DWORD got = GetModuleFileNameA(nullptr, buffer, size);
        if (size <= n) {
            EXPECT_EQ(got, size) << "buffer of " << size;
            EXPECT_EQ(std::string(buffer), path.substr(0, size - 1)) << "buffer of " << size;
        } else {
            EXPECT_EQ(got, n) << "buffer of " << size;
            EXPECT_EQ(std::string(buffer), path);
        }
        for (size_t k = size; k < sizeof buffer; ++k)
            ASSERT_EQ(buffer[k], '#') << "written beyond a buffer of " << size;
    }
    char untouched = '#';
    EXPECT_EQ(GetModuleFileNameA(nullptr, &untouched, 0), 0u);
    EXPECT_EQ(untouched, '#');
}

} // namespace

namespace {

// The wide form: the same path, '\' between the folders, cut as the narrow
// one is, in UTF-16 units.
TEST(ModulePath, WideIsTheSamePathInTheWindowsForm)
{
    std::u16string expected;
    for (char c : Full())
        expected += c == '/' ? u'\\' : static_cast<char16_t>(c); // the build folder's name is ASCII
    WCHAR path[4096];
    DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    ASSERT_EQ(n, expected.size());
    EXPECT_EQ(std::u16string(path), expected);

    const DWORD sizes[] = {1, 2, n, n + 1};
    for (DWORD size : sizes) {
        WCHAR buffer[4096 + 8];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        DWORD got = GetModuleFileNameW(nullptr, buffer, size);
        EXPECT_EQ(got, size <= n ? size : n) << "buffer of " << size;
        EXPECT_EQ(std::u16string(buffer), expected.substr(0, size <= n ? size - 1 : n)) << "buffer of " << size;
        for (size_t k = size; k < 4096 + 8; ++k)
            ASSERT_EQ(buffer[k], u'#') << "written beyond a buffer of " << size;
    }
    WCHAR untouched = u'#';
    EXPECT_EQ(GetModuleFileNameW(nullptr, &untouched, 0), 0u);
    EXPECT_EQ(untouched, u'#');
}

// Linux paths (bytes) and their Windows form convert both ways without loss.
TEST(ModulePath, WindowsFormOfLinuxPaths)
{
    struct Case {
        std::string linux;
        std::u16string windows;
    };
    const Case cases[] = {
        {"/opt/tempix/tempix", u"\\opt\\tempix\\tempix"},
        {"/home/a/temp\\ix", u"\\home\\a\\temp\uF05Cix"},
        {"/tmp/\xC3\x84rger & S\xC3\xB6hne/tempix", u"\\tmp\\\u00C4rger & S\u00F6hne\\tempix"},
        {"/\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0/t", u"\\\u041C\u043E\u0441\u043A\u0432\u0430\\t"},
        {"/\xE9\x9F\xB3\xE6\xA5\xBD", u"\\\u97F3\u697D"},
        {"/\xF0\x9D\x84\x9E", u"\\\U0001D11E"},
        // Bytes that are no UTF-8 (Latin-1 "ü", a cut sequence, an overlong
        // '/', an encoded surrogate), and U+F05C itself, byte by byte.
        {"/j\xFCrgen", u"\\j\xDCFCrgen"},
        {"/a\xD0", u"\\a\xDCD0"},
        {"/\xC0\xAF", u"\\\xDCC0\xDCAF"},
        {"/\xED\xA0\x80", u"\\\xDCED\xDCA0\xDC80"},
        {"/\xEF\x81\x9C", u"\\\xDCEF\xDC81\xDC9C"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tpx::core::WindowsPath(c.linux), c.windows) << c.linux;
        EXPECT_EQ(tpx::core::LinuxPath(c.windows), c.linux) << c.linux;
    }
    // What the program itself writes: '/' separates as '\' does.
    EXPECT_EQ(tpx::core::LinuxPath(u"\\opt/tempix\\tempix_pd.hlp"), "/opt/tempix/tempix_pd.hlp");
}

} // namespace
