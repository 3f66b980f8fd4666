#include "sys/OpenFile.h"
#include "support/TempFolder.h"
#include "sys/Text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Names a user may well give; on Windows none of them survives the ANSI code
// page whole, so each must reach the file system as UTF-16.
const struct {
    const char* what;
    std::wstring name;
} kNames[] = {
    {"Latin", L"\u00DCbung caf\u00E9.bin"},
    {"CJK", L"\u9332\u97F3.bin"},
    {"emoji", L"\U0001F3B9 take.bin"},
    {"all three", L"\u00C9t\u00FCde \u9375\u76E4 \U0001F3B5.bin"},
};

std::vector<std::wstring> NamesIn(const std::filesystem::path& folder)
{
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(text::PathToWide(entry.path().filename()));
    return names;
}

} // namespace

TEST(OpenFile, WritesAndReadsAFileUnderExactlyTheNameGiven)
{
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.what);
        test_support::tTempFolder folder;
        const std::filesystem::path dir = text::PathFromUtf8(folder.Path());
        const std::filesystem::path path = dir / text::PathFromWide(c.name);
        ASSERT_FALSE(path.empty());

        std::FILE* out = sys::OpenFile(path, "wb");
        ASSERT_NE(out, nullptr) << std::strerror(errno);
        EXPECT_EQ(std::fwrite("melodeck", 1, 8, out), 8u);
        EXPECT_TRUE(sys::SyncToDisk(out));
        ASSERT_EQ(std::fclose(out), 0);

        // Not a look-alike made by a narrow conversion: the one entry there
        // is the name itself.
        EXPECT_EQ(NamesIn(dir), std::vector<std::wstring>{c.name});

        std::FILE* in = sys::OpenFile(path, "rb");
        ASSERT_NE(in, nullptr) << std::strerror(errno);
        char back[16] = {};
        EXPECT_EQ(std::fread(back, 1, sizeof back, in), 8u);
        std::fclose(in);
        EXPECT_EQ(std::string(back), "melodeck");
    }
}

TEST(OpenFile, AnEmptyOrMissingPathOpensNothing)
{
    test_support::tTempFolder folder;
    errno = 0;
    EXPECT_EQ(sys::OpenFile({}, "wb"), nullptr);
    EXPECT_NE(errno, 0);
    EXPECT_EQ(sys::OpenFile(text::PathFromUtf8(folder.Path()) / "no" / "such.bin", "rb"), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(text::PathFromUtf8(folder.Path())));
}
