/*
 * Turns typed lines (touch, wheel, slider, quit) into tLineCommand values and applies them to a
 * tBoardEmulator, and maps computer keyboard keys to touch channels. ParseLineCommand checks
 * syntax and fixed ranges only; ApplyLineCommand then checks the touch channel against the board's
 * own channel count, so a parsed command can still be refused.
 */
#include "tools/boardsim/BoardControls.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

namespace boardsim {
namespace {

// Touch channels of the keys C, C#, D, ... B and of instrument buttons 1..12,
// as the keyboard board is wired.
constexpr unsigned char kKeyChannels[12] = {5, 0, 6, 1, 7, 8, 2, 9, 3, 10, 4, 11};
constexpr unsigned char kButtonChannels[12] = {20, 21, 22, 23, 24, 25, 31, 30, 29, 28, 27, 26};
// A key's position in this row indexes kKeyChannels: 'a' is C on channel 5, 'w' is C# on channel
// 0.
constexpr char kPianoRow[] = "awsedftgyhuj";
// A key's position here indexes kButtonChannels: '0' is the tenth key, so button 10 on channel 28.
constexpr char kNumberRow[] = "1234567890-=";

bool ParseNumber(const std::string& word, unsigned limit, unsigned& out)
{
    // Six digits at most keep the value below 1,000,000, so the accumulation below cannot
    // overflow.
    if (word.empty() || word.size() > 6)
        return false;
    unsigned value = 0;
    for (const char ch : word) {
        if (!std::isdigit(static_cast<unsigned char>(ch)))
            return false;
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value > limit)
        return false;
    out = value;
    return true;
}

} // namespace

bool ParseLineCommand(const std::string& line, tLineCommand& out, std::string& error)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    out = tLineCommand{};
    // Blank lines and lines whose first word starts with '#' succeed as the empty default command.
    if (words.empty() || words[0][0] == '#')
        return true;

    const std::string& verb = words[0];
    if (verb == "quit" && words.size() == 1) {
        out.kind = tLineCommand::tKind::Quit;
        return true;
    }
    if (verb == "touch" && words.size() == 3) {
        // Here the channel is only bounded by 65535; ApplyLineCommand compares it with the board's
        // channel count.
        if (!ParseNumber(words[1], 0xFFFF, out.first)) {
            error = "touch: the channel must be a number";
            return false;
        }
        if (!ParseNumber(words[2], 1, out.second)) {
            error = "touch: the state must be 0 or 1";
            return false;
        }
        out.kind = tLineCommand::tKind::Touch;
        return true;
    }
    if (verb == "wheel" && words.size() == 2) {
        if (!ParseNumber(words[1], tBoardEmulator::kWheelRange - 1, out.first)) {
            error = "wheel: the angle must be 0..359";
            return false;
        }
        out.kind = tLineCommand::tKind::Wheel;
        return true;
    }
    if (verb == "slider" && words.size() == 2) {
        if (!ParseNumber(words[1], tBoardEmulator::kSliderMax, out.first)) {
            error = "slider: the position must be 0..511";
            return false;
        }
        out.kind = tLineCommand::tKind::Slider;
        return true;
    }
    error = "unknown command (touch <channel> <0|1>, wheel <angle>, slider <pos>, quit)";
    return false;
}

bool ApplyLineCommand(tBoardEmulator& board, const tLineCommand& command, std::string& error)
{
    switch (command.kind) {
    case tLineCommand::tKind::Touch:
        if (!board.SetTouch(command.first, command.second != 0)) {
            error = "touch: the board has channels 0.." + std::to_string(board.Identity().channelCount - 1);
            return false;
        }
        return true;
    case tLineCommand::tKind::Wheel:
        board.SetWheel(command.first);
        return true;
    case tLineCommand::tKind::Slider:
        board.SetSlider(command.first);
        return true;
    // Quit and the empty command leave the board unchanged.
    default:
        return true;
    }
}

int ChannelForKey(char key)
{
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    // Searching for '\0' would make strchr find the terminator and index one past the end of the
    // tables.
    if (lower == '\0')
        return -1;
    if (const char* at = std::strchr(kPianoRow, lower))
        return kKeyChannels[at - kPianoRow];
    // Unlike the piano row, the number row is searched with the key as typed; uppercase letters
    // still reach the piano row, so 'A' gives channel 5.
    if (const char* at = std::strchr(kNumberRow, key))
        return kButtonChannels[at - kNumberRow];
    return -1;
}

} // namespace boardsim
