/*
 * Turns a status code into a sentence for the user. Explain picks the table entry with that code,
 * or a fallback chosen by range. It puts the device name in place of the first "{device}" mark,
 * then appends the hint, the optional detail and the number in brackets.
 */
#include "link/StatusWords.h"

#include "link/Status.h"

namespace status {
namespace {

// Explain scans this array linearly and keeps overwriting its pick, so a code listed twice would
// resolve to its last entry.
const tWords kWords[] = {
    {kPending, "the board on {device} has not answered yet", "wait a moment and connect again"},
    {kUnhandled, "the device on {device} gave an answer no Melodeck board gives",
     "is a Melodeck board on that port, with its current firmware?"},
    {kChecksum, "answers from {device} arrive damaged",
     "is the cable firmly in, and no other program using the port?"},
    {kTimeout, "no answer from a board on {device}", "is it connected and powered?"},
    {kReadFailed, "reading from {device} failed", "was the board unplugged? Plug it in again and connect"},
    {kWriteFailed, "writing to {device} failed", "was the board unplugged? Plug it in again and connect"},
    {kNotOpen, "{device} cannot be opened", "is the board plugged in, and no other program using it?"},
    {kLineConfig, "{device} refused the line settings a board needs",
     "is it the serial port the board is on?"},
    {kMissingArgument, "Melodeck asked the connection to {device} for something it cannot do",
     "connect again; if it happens again, please report it"},
    {kBadIndex, "{device} is no longer among the devices",
     "was it unplugged? Plug it in and choose it again"},
    {kResetIncomplete, "the board on {device} could not be reset",
     "is the cable firmly in? Unplug the board, plug it in again and connect"},
    {kSampleRateRange, "the board on {device} offers no sample rate Melodeck can use",
     "does its firmware need an update?"},
    {kMissingState, "the board on {device} did not say what it is", "reset the board and connect again"},
    {kBadLength, "the device on {device} answers, but not as a Melodeck board does",
     "is a Melodeck board on that port?"},
    {kNoMemory, "there was not enough memory to connect to {device}", "close other programs and try again"},
    {kNoHistoryDepth, "Melodeck kept no readings of the board on {device}",
     "connect again; if it happens again, please report it"},
    {kAlreadyConnected, "{device} is connected already", "disconnect first, then connect again"},
    {kNoSuchKind, "the board on {device} does not send touch readings", "is it a Melodeck keyboard board?"},
    {kCannotEnable, "the board on {device} would not start sending its readings",
     "unplug it, plug it in again and connect"},
    {kUnsupportedFormat, "the board on {device} sends readings in a form Melodeck cannot read",
     "does its firmware, or Melodeck, need an update?"},
};

// The code field of these two is never compared. Explain chooses between them by range before it
// scans the table.
const tWords kBoardRefused{0, "the board on {device} refused a request", "reset the board and connect again"};
const tWords kUnknown{0, "the connection to {device} failed", "connect again"};

std::string WithDevice(const char* pattern, const std::string& device)
{
    std::string text = pattern;
    const std::string mark = "{device}";
    // Only the first mark is replaced. A pattern without a mark comes back unchanged.
    if (const size_t at = text.find(mark); at != std::string::npos)
        text.replace(at, mark.size(), device);
    return text;
}

} // namespace

// The span views a static array, so it stays valid for the whole program.
std::span<const tWords> WordsTable()
{
    return kWords;
}

std::string Explain(int32_t code, const std::string& device, const std::string& detail)
{
    // A code from -128 to 127 fits the byte a board answers with, so 5 gets the board-refused
    // words and 300 the unknown ones. kPending (-259) lies outside that range but is still found
    // in the table below.
    const tWords* words = code >= -128 && code <= 127 ? &kBoardRefused : &kUnknown;
    for (const tWords& w : kWords) {
        if (w.code == code)
            words = &w;
    }
    // Explain(kTimeout, "COM3") gives "no answer from a board on COM3: is it connected and
    // powered? (code 259)". With detail "x", the end becomes "(x, code 259)".
    std::string text = WithDevice(words->what, device) + ": " + words->tryThis;
    text += " (";
    if (!detail.empty())
        text += detail + ", ";
    return text + "code " + std::to_string(code) + ")";
}

} // namespace status
