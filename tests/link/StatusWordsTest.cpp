/*
 * Checks the text status::Explain gives for each code a connection can end with. Every listed code
 * needs a table entry whose words no other code shares. Each text must name the device, carry no
 * number before its closing bracket, offer a step after a colon and end with the code.
 */
#include "link/StatusWords.h"
#include "link/Status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace {

// Every code a connection can end with: the failures of Status.h.
const int32_t kConnectionCodes[] = {
    status::kPending,          status::kUnhandled,   status::kChecksum,        status::kTimeout,
    status::kReadFailed,       status::kWriteFailed, status::kNotOpen,         status::kLineConfig,
    status::kMissingArgument,  status::kBadIndex,    status::kResetIncomplete, status::kSampleRateRange,
    status::kMissingState,     status::kBadLength,   status::kNoMemory,        status::kNoHistoryDepth,
    status::kAlreadyConnected, status::kNoSuchKind,  status::kCannotEnable,    status::kUnsupportedFormat,
};

// The words before the bracket: no number in them, the device named, and a
// step to try after the colon.
void ExpectWords(const std::string& text, int32_t code)
{
    const std::string device = "/dev/ttyS0";
    const std::string tail = "code " + std::to_string(code) + ")";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const size_t bracket = text.rfind(" (");
    ASSERT_NE(bracket, std::string::npos);
    std::string words = text.substr(0, bracket);
    const size_t named = words.find(device);
    ASSERT_NE(named, std::string::npos);
    // The device path is cut out before the digit check, since /dev/ttyS0 itself contains a digit.
    words.erase(named, device.size());
    EXPECT_TRUE(std::none_of(words.begin(), words.end(), [](unsigned char c) { return std::isdigit(c); }))
        << "a number outside the brackets";
    const size_t colon = words.find(": ");
    ASSERT_NE(colon, std::string::npos);
    // The count includes the colon and its space, so more than 12 means at least 11 characters of
    // advice.
    EXPECT_GT(words.size() - colon, 12u) << "nothing to try";
}

TEST(StatusWords, EveryCodeAConnectionEndsWithHasItsOwnWords)
{
    std::set<std::string> seen;
    for (const int32_t code : kConnectionCodes) {
        SCOPED_TRACE(code);
        const auto table = status::WordsTable();
        const auto entry =
            std::find_if(table.begin(), table.end(), [&](const status::tWords& w) { return w.code == code; });
        ASSERT_NE(entry, table.end()) << "not in the table";
        const std::string text = status::Explain(code, "/dev/ttyS0");
        ExpectWords(text, code);
        EXPECT_TRUE(seen.insert(entry->what).second) << "the same words as another code: " << text;
    }
    // Every code was found, so equal sizes leave no room for a table entry beyond these codes.
    EXPECT_EQ(status::WordsTable().size(), std::size(kConnectionCodes))
        << "a code in the table no test names";
}

TEST(StatusWords, TheMessageTheUserSees)
{
    EXPECT_EQ(status::Explain(status::kTimeout, "/dev/ttyS0", "cannot read the device information"),
              "no answer from a board on /dev/ttyS0: is it connected and powered? (cannot read the device "
              "information, code 259)");
    // A garbage-speaking board: its own refusal code, or a code nobody knows.
    for (const int32_t code : {62, -3, 4242}) {
        SCOPED_TRACE(code);
        const std::string text = status::Explain(code, "/dev/ttyS0");
        // Codes missing from the table still get text of the same shape.
        ExpectWords(text, code);
    }
    // rfind from position 0 matches only at the start, so this checks the text begins with the
    // refusal words naming COM3.
    EXPECT_EQ(status::Explain(62, "COM3").rfind("the board on COM3 refused a request: ", 0), 0u);
}

} // namespace
