// The program's own path as GetModuleFileNameA hands it out.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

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
