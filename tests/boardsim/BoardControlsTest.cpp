/*
 * Tests the simulator's operator controls: text line commands that set touches, wheel and slider
 * or quit, the mapping from keyboard keys to touch channels, and the key-hold tracker that turns
 * auto-repeating key presses into a held touch and a later release. Parsing and applying are
 * separate steps. ParseLineCommand fills a tLineCommand and an error string, and ApplyLineCommand
 * then drives a tBoardEmulator, which can still refuse a command the parser accepted. The tracker
 * tests move time by hand through millisecond timestamps.
 */
#include "tools/boardsim/BoardControls.h"
#include "sys/Clock.h"
#include "tools/boardsim/KeyHoldTracker.h"

#include <gtest/gtest.h>

using boardsim::tKeyHoldTracker;
using boardsim::tLineCommand;
using Kind = boardsim::tLineCommand::tKind;

namespace {

TEST(LineCommands, Parse)
{
    // Each row gives an input line, whether it should parse, and the kind and two numbers expected
    // on success; failing rows only check that an error text was set. Blank lines and '#' comments
    // parse as Kind::None, the wheel takes 0..359 and the slider 0..511, and a touch state must be
    // 0 or 1. Extra or missing words, a negative or overflowing number and trailing letters are
    // all refused.
    const struct {
        const char* line;
        bool ok;
        Kind kind;
        unsigned first;
        unsigned second;
    } table[] = {
        {"touch 5 1", true, Kind::Touch, 5, 1},
        {"  touch   31 0  ", true, Kind::Touch, 31, 0},
        {"wheel 0", true, Kind::Wheel, 0, 0},
        {"wheel 359", true, Kind::Wheel, 359, 0},
        {"slider 511", true, Kind::Slider, 511, 0},
        {"quit", true, Kind::Quit, 0, 0},
        {"", true, Kind::None, 0, 0},
        {"# a comment", true, Kind::None, 0, 0},
        {"touch 5 2", false, Kind::None, 0, 0},
        {"touch 5", false, Kind::None, 0, 0},
        {"touch -1 1", false, Kind::None, 0, 0},
        {"touch 99999999999999 1", false, Kind::None, 0, 0},
        {"wheel 360", false, Kind::None, 0, 0},
        {"wheel 12x", false, Kind::None, 0, 0},
        {"slider 512", false, Kind::None, 0, 0},
        {"slider", false, Kind::None, 0, 0},
        {"quit now", false, Kind::None, 0, 0},
        {"press 1", false, Kind::None, 0, 0},
    };
    for (const auto& row : table) {
        tLineCommand command;
        std::string error;
        EXPECT_EQ(boardsim::ParseLineCommand(row.line, command, error), row.ok) << row.line;
        if (row.ok) {
            EXPECT_EQ(command.kind, row.kind) << row.line;
            EXPECT_EQ(command.first, row.first) << row.line;
            EXPECT_EQ(command.second, row.second) << row.line;
        } else {
            EXPECT_FALSE(error.empty()) << row.line;
        }
    }
}

// The parser's range for a touch channel is wider than the board's: "touch 32 1" parses, but
// ApplyLineCommand refuses it with an error naming 0..31, so the result of applying must be
// checked on its own.
TEST(LineCommands, ApplyToTheBoard)
{
    sys::FakeClock clock;
    // Built from a default identity; the fake clock does not move unless the test advances it.
    boardsim::tBoardEmulator board({}, &clock);
    std::string error;
    tLineCommand command;
    ASSERT_TRUE(boardsim::ParseLineCommand("touch 7 1", command, error));
    EXPECT_TRUE(boardsim::ApplyLineCommand(board, command, error));
    EXPECT_TRUE(board.Touch(7));
    ASSERT_TRUE(boardsim::ParseLineCommand("wheel 123", command, error));
    EXPECT_TRUE(boardsim::ApplyLineCommand(board, command, error));
    EXPECT_EQ(board.Wheel(), 123u);
    ASSERT_TRUE(boardsim::ParseLineCommand("slider 400", command, error));
    EXPECT_TRUE(boardsim::ApplyLineCommand(board, command, error));
    EXPECT_EQ(board.Slider(), 400u);
    ASSERT_TRUE(boardsim::ParseLineCommand("touch 32 1", command, error));
    EXPECT_FALSE(boardsim::ApplyLineCommand(board, command, error));
    EXPECT_NE(error.find("0..31"), std::string::npos) << error;
}

TEST(PanelKeys, PianoRowAndNumberRowReachTheirChannels)
{
    // Keys C..B are wired to channels 5 0 6 1 7 8 2 9 3 10 4 11, buttons 1..12 to 20..25 and 31 down to 26.
    const std::string pianoRow = "awsedftgyhuj";
    // The channel table from the comment above, in key order: 'a' gives 5, 'w' gives 0 and so on.
    // Upper-case letters must map the same way.
    const int keyChannels[] = {5, 0, 6, 1, 7, 8, 2, 9, 3, 10, 4, 11};
    for (size_t i = 0; i < pianoRow.size(); ++i) {
        EXPECT_EQ(boardsim::ChannelForKey(pianoRow[i]), keyChannels[i]) << pianoRow[i];
        EXPECT_EQ(boardsim::ChannelForKey(static_cast<char>(std::toupper(pianoRow[i]))), keyChannels[i]);
    }
    const std::string numberRow = "1234567890-=";
    // Keys 1 to 6 give channels 20..25, and keys 7 to '=' count down from 31 to 26.
    const int buttonChannels[] = {20, 21, 22, 23, 24, 25, 31, 30, 29, 28, 27, 26};
    for (size_t i = 0; i < numberRow.size(); ++i)
        EXPECT_EQ(boardsim::ChannelForKey(numberRow[i]), buttonChannels[i]) << numberRow[i];
    // The string is built with an explicit length of 10 so that its embedded NUL is checked too;
    // each of these keys, space and NUL included, maps to -1.
    for (const char other : std::string("qzxk,.[] \0", 10))
        EXPECT_EQ(boardsim::ChannelForKey(other), -1) << int(other);
}

TEST(KeyHold, HeldWhileTheKeyRepeats)
{
    // With 700 and 120, as the trace below shows, a first press is held for 700 ms and each repeat
    // moves the release to 120 ms after that repeat.
    tKeyHoldTracker holds(700, 120);
    EXPECT_TRUE(holds.Press(5, 1000));
    // The keyboard's repeat delay: no repeat for a while, the key stays held.
    EXPECT_TRUE(holds.Expire(1699).empty());
    // The second argument is returned when nothing is held, as the 5000 case in the next test
    // shows; here the deadline of 1000 + 700 = 1700 is 1 ms away.
    EXPECT_EQ(holds.MillisecondsUntilExpiry(1699, 1000), 1u);
    // Press returns true only for a key that is not already held, so a repeat returns false.
    EXPECT_FALSE(holds.Press(5, 1500));
    // Repeats every 40 ms keep it held; each one moves the release 120 ms on.
    for (uint32_t t = 1540; t <= 2500; t += 40) {
        EXPECT_TRUE(holds.Expire(t).empty()) << t;
        EXPECT_FALSE(holds.Press(5, t));
        EXPECT_EQ(holds.MillisecondsUntilExpiry(t, 1000), 120u) << t;
    }
    EXPECT_TRUE(holds.Held(5));
    // Repeats stop: released 120 ms after the last one.
    EXPECT_EQ(holds.Expire(2619), std::vector<int>{});
    // Release happens at the deadline itself: the last repeat at 2500 plus 120 gives 2620, so 2619
    // releases nothing.
    EXPECT_EQ(holds.Expire(2620), std::vector<int>{5});
    EXPECT_FALSE(holds.Held(5));
    EXPECT_TRUE(holds.Press(5, 3000)) << "a new press after the release";
}

TEST(KeyHold, TapIsReleasedAfterTheFirstWait)
{
    tKeyHoldTracker holds(700, 120);
    // Presses at 0 and 300 give deadlines of 700 and 1000; at 310 the nearer deadline is 390 ms
    // away.
    holds.Press(2, 0);
    holds.Press(9, 300);
    EXPECT_EQ(holds.MillisecondsUntilExpiry(310, 5000), 390u);
    // Expire returns each key whose deadline has been reached, and returns it only once.
    EXPECT_EQ(holds.Expire(700), std::vector<int>{2});
    EXPECT_EQ(holds.Expire(1000), std::vector<int>{9});
    EXPECT_EQ(holds.MillisecondsUntilExpiry(1000, 5000), 5000u);
}

TEST(KeyHold, ReleaseAll)
{
    // ReleaseAll returns the held keys in ascending order rather than press order, and leaves none
    // held.
    tKeyHoldTracker holds;
    holds.Press(3, 10);
    holds.Press(1, 10);
    EXPECT_EQ(holds.ReleaseAll(), (std::vector<int>{1, 3}));
    EXPECT_FALSE(holds.Held(1));
}

} // namespace
