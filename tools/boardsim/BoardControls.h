#pragma once

#include "tools/boardsim/BoardEmulator.h"

#include <string>

namespace boardsim {

// One line of the emulator's command input.
struct tLineCommand {
    enum class tKind { None, Touch, Wheel, Slider, Quit };
    tKind kind = tKind::None;
    unsigned first = 0;  // channel, angle or position
    unsigned second = 0; // touch state
};

// "touch <channel> <0|1>", "wheel <angle 0..359>", "slider <position 0..511>",
// "quit"; blank lines and lines starting with '#' are None. False with a
// message for anything else.
bool ParseLineCommand(const std::string& line, tLineCommand& out, std::string& error);

// Carries out a parsed command on the board; false with a message when the
// board refuses it (a channel it does not have).
bool ApplyLineCommand(tBoardEmulator& board, const tLineCommand& command, std::string& error);

// The computer keyboard as the board's panel: the piano row a w s e d f t g y h u j
// plays the twelve keys C..B, the number row 1..9 0 - = the twelve instrument
// buttons. Returns the touch channel, or -1 for any other key.
int ChannelForKey(char key);

} // namespace boardsim
