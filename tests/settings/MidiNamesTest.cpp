/*
 * Checks the General MIDI name lookups. GetProgramName takes a channel and program, and
 * GetPercussionName takes a key number. Both return false on bad input and leave the caller's
 * string untouched. The tests also check that each name is unique and that the percussion table is
 * indexed from its first key.
 */
#include "settings/MidiNames.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A null expected name marks a case where the lookup must fail and the string must keep its old
// contents.
struct ProgramCase {
    uint8_t channel;
    uint8_t program;
    const wchar_t* expected; // nullptr: the lookup fails
};

TEST(MidiNames, ProgramLookupByChannelAndProgram)
{
    // Channel 9 fails for every program, as do channels of 16 or more and programs of 128 or more;
    // channels 8, 10 and 15 name programs like channel 0.
    const ProgramCase cases[] = {
        {0, 0, L"Acoustic Grand Piano"},
        {0, 31, L"Guitar harmonics"},
        {0, 87, L"Lead 8 (bass + lead)"},
        {0, 109, L"Bag pipe"},
        {0, 127, L"Gunshot"},
        {8, 40, L"Violin"},
        {10, 13, L"Xylophone"},
        {15, 98, L"FX 3 (crystal)"},
        {0, 128, nullptr},
        {0, 255, nullptr},
        {9, 0, nullptr},
        {9, 127, nullptr},
        {16, 0, nullptr},
        {255, 5, nullptr},
    };
    for (const auto& c : cases) {
        // The string is seeded with a marker, so a failed lookup that still wrote to it would
        // show.
        std::wstring name = L"unchanged";
        const bool ok = GetProgramName(c.channel, c.program, name);
        SCOPED_TRACE(testing::Message() << "channel " << int(c.channel) << " program " << int(c.program));
        EXPECT_EQ(ok, c.expected != nullptr);
        EXPECT_EQ(name, c.expected ? c.expected : L"unchanged");
    }
}

TEST(MidiNames, PercussionChannelNamesNoProgram)
{
    std::wstring name;
    for (int program = 0; program < 256; ++program)
        EXPECT_FALSE(GetProgramName(kPercussionChannel, uint8_t(program), name)) << program;
    // The string was never written by any of the 256 failing calls, so it is still empty.
    EXPECT_TRUE(name.empty());
}

TEST(MidiNames, EveryProgramHasItsOwnName)
{
    std::set<std::wstring> seen;
    for (int program = 0; program < 128; ++program) {
        std::wstring name;
        // ASSERT stops at the first program with no name, since the duplicate check after it would
        // then be meaningless.
        ASSERT_TRUE(GetProgramName(0, uint8_t(program), name)) << program;
        EXPECT_FALSE(name.empty()) << program;
        // insert returns false in .second when the name is already in the set, which flags a
        // duplicate.
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name at " << program;
    }
}

TEST(MidiNames, PercussionLookupAtAndBeyondTheEnds)
{
    // Keys 35 through 81 inclusive have names; 34 and 82 are the first keys outside on each side.
    const std::pair<uint8_t, const wchar_t*> cases[] = {
        {0, nullptr},
        {34, nullptr},
        {35, L"Bass Drum 2"},
        {36, L"Bass Drum 1"},
        {41, L"Low Tom 2"},
        {42, L"Closed Hi-hat"},
        {58, L"Vibra Slap"},
        {76, L"High Wood Block"},
        {77, L"Low Wood Block"},
        {81, L"Open Triangle"},
        {82, nullptr},
        {255, nullptr},
    };
    for (const auto& [key, expected] : cases) {
        std::wstring name = L"unchanged";
        EXPECT_EQ(GetPercussionName(key, name), expected != nullptr) << int(key);
        EXPECT_EQ(name, expected ? expected : L"unchanged") << int(key);
    }
}

TEST(MidiNames, PercussionListIndexIsKeyMinus35)
{
    std::set<std::wstring> seen;
    for (size_t i = 0; i < kPercussionCount; ++i) {
        std::wstring name;
        // Key kFirstPercussionKey + i must give entry i of kPercussionNames, so the table and the
        // lookup cannot drift apart.
        ASSERT_TRUE(GetPercussionName(uint8_t(kFirstPercussionKey + i), name));
        EXPECT_EQ(name, kPercussionNames[i]);
        EXPECT_TRUE(seen.insert(name).second) << "duplicate name at key " << kFirstPercussionKey + i;
    }
}

} // namespace
