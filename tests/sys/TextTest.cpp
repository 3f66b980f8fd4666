#include "sys/Text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <string>
#include <type_traits>

namespace {

// Runs every case in the C locale, where the C library converts no byte
// above 0x7F: the conversions must not care.
class Text : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C"); }
};

struct Both {
    const char* what;
    std::string utf8;
    std::wstring wide;
};

// Wide literals are UTF-32 on Linux and UTF-16 on Windows: the compiler
// writes each side of the table in the platform's own form.
const Both kWellFormed[] = {
    {"empty", "", L""},
    {"ASCII", "/dev/ttyUSB0", L"/dev/ttyUSB0"},
    {"Latin", "Caf\xC3\xA9", L"Caf\u00E9"},
    {"CJK", "\xE9\x8D\xB5\xE7\x9B\xA4", L"\u9375\u76E4"},
    {"emoji", "\xF0\x9F\x8E\xB9 keys", L"\U0001F3B9 keys"},
    {"highest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
    {"by-id name", "/dev/serial/by-id/usb-K\xC3\xB6rg_\xE9\x8D\xB5-if00",
     L"/dev/serial/by-id/usb-K\u00F6rg_\u9375-if00"},
};

TEST_F(Text, WellFormedTextGoesBothWaysUnchanged)
{
    for (const Both& c : kWellFormed) {
        SCOPED_TRACE(c.what);
        std::wstring wide = L"stale";
        EXPECT_TRUE(text::FromUtf8(c.utf8, wide));
        EXPECT_EQ(wide, c.wide);
        std::string utf8 = "stale";
        EXPECT_TRUE(text::ToUtf8(c.wide, utf8));
        EXPECT_EQ(utf8, c.utf8);
        EXPECT_EQ(text::Wide(c.utf8), c.wide);
        EXPECT_EQ(text::Utf8(c.wide), c.utf8);
    }
}

TEST_F(Text, MalformedUtf8IsRefusedWhole)
{
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"byte that starts nothing", "A\xFF"
                                     "B"},
        {"lone continuation byte", "A\x80"
                                   "B"},
        {"cut off at the end", "Caf\xC3"},
        {"cut off before the next character", "\xE9\x8D"
                                              "A"},
        {"overlong slash", "\xC0\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF"},
        {"encoded surrogate", "\xED\xA0\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80"},
        {"five-byte form", "\xF8\x88\x80\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring wide = L"stale";
        EXPECT_FALSE(text::FromUtf8(c.bytes, wide));
        EXPECT_TRUE(wide.empty());
        EXPECT_TRUE(text::Wide(c.bytes).empty());
        EXPECT_TRUE(text::PathFromUtf8(c.bytes).empty());
    }
}

TEST_F(Text, LoneSurrogatesAreRefusedWhole)
{
    const struct {
        const char* what;
        std::wstring wide;
    } cases[] = {
        {"lone high surrogate", std::wstring(L"A") + wchar_t(0xD800)},
        {"lone low surrogate", std::wstring(L"A") + wchar_t(0xDC00) + L"B"},
        {"high surrogate before a letter", std::wstring(1, wchar_t(0xDBFF)) + L"B"},
        {"low before high", std::wstring(1, wchar_t(0xDC00)) + wchar_t(0xD800)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string utf8 = "stale";
        EXPECT_FALSE(text::ToUtf8(c.wide, utf8));
        EXPECT_TRUE(utf8.empty());
        EXPECT_TRUE(text::PathFromWide(c.wide).empty());
        // Shown, they are marked, not dropped and not cut short.
        EXPECT_NE(text::ShownUtf8(c.wide).find('?'), std::string::npos);
    }
    if constexpr (sizeof(wchar_t) == 4) {
        std::string utf8;
        EXPECT_FALSE(text::ToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000)), utf8));
    }
}

TEST_F(Text, ShownMarksWhatItCannotShowAndStopsInTime)
{
    const struct {
        std::string bytes;
        size_t max;
        std::wstring shown;
    } cases[] = {
        {"Board", std::wstring::npos, L"Board"},
        {"AB\xFF"
         "C",
         std::wstring::npos, L"AB?C"},
        {"Board\n\x1b[2J\x7F", std::wstring::npos, L"Board??[2J?"},
        // The C1 controls too: U+009B is a terminal's one-character escape.
        {"A\xC2\x80\xC2\x85\xC2\x9B"
         "2J\xC2\x9F\xC2\xA0",
         std::wstring::npos, L"A???2J?\u00A0"},
        {"K\xC3\xB6rg \xF0\x9F\x8E\xB9", std::wstring::npos, L"K\u00F6rg \U0001F3B9"},
        {"Caf\xC3", std::wstring::npos, L"Caf?"},
        // A bad sequence marks each of its bytes and never swallows the
        // character after it; nothing above U+10FFFF or in the surrogates
        // comes out (a device's name is shown through here).
        {"\xE9\x8D"
         "A",
         std::wstring::npos, L"??A"},
        {"\xF0\x9F"
         "ab",
         std::wstring::npos, L"??ab"},
        {"a\x80"
         "b",
         std::wstring::npos, L"a?b"},
        {"\xC0\xAF", std::wstring::npos, L"??"},
        {"\xED\xA0\x80", std::wstring::npos, L"???"},
        {"\xF4\x90\x80\x80", std::wstring::npos, L"????"},
        {"\xF8\x88\x80\x80\x80", std::wstring::npos, L"?????"},
        {std::string(5000, 'Z'), 140, std::wstring(140, L'Z')},
        // The limit counts characters, not bytes or UTF-16 units.
        {"\xF0\x9F\x8E\xB9\xF0\x9F\x8E\xB9\xF0\x9F\x8E\xB9", 2, L"\U0001F3B9\U0001F3B9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 20)));
        EXPECT_EQ(text::Shown(c.bytes, c.max), c.shown);
    }
}

TEST_F(Text, FileNamesTakeTheSystemsFormWhateverTheLocale)
{
    using Native = std::filesystem::path::value_type;
    for (const Both& c : kWellFormed) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path fromWide = text::PathFromWide(c.wide);
        const std::filesystem::path fromUtf8 = text::PathFromUtf8(c.utf8);
        EXPECT_EQ(fromWide.native(), fromUtf8.native());
        if constexpr (std::is_same_v<Native, char>)
            EXPECT_EQ(fromWide.native(), c.utf8);
        else
            EXPECT_EQ(fromWide.native(), c.wide);
        EXPECT_EQ(text::PathToWide(fromWide), c.wide);
        EXPECT_EQ(text::PathToUtf8(fromWide), c.utf8);
    }
    if constexpr (std::is_same_v<Native, char>) {
        // A POSIX name is any bytes; one that is not UTF-8 has no wide form.
        const std::filesystem::path raw(std::string("take\xFF.mid"));
        EXPECT_TRUE(text::PathToWide(raw).empty());
        EXPECT_TRUE(text::PathToUtf8(raw).empty());
    }
}

} // namespace
