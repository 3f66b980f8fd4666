/*
 * Checks the board emulator's answers to host requests byte for byte. Each request goes in through
 * Receive, and the queued answers come out through TakeOutput, to be compared as hex text or split
 * into tResponse records by tResponseSplitter. In these frames a code byte and a length byte are
 * followed by the payload and a checksum, and the length counts the payload plus the checksum. The
 * checksum is the low byte of the sum of the bytes before it, so "08 01 09" carries no payload.
 * Time moves only through the FakeClock, and Service must be called after advancing it for
 * timeouts and streaming to act.
 */
#include "tools/boardsim/BoardEmulator.h"
#include "support/BoardsimTestHelpers.h"
#include "sys/Clock.h"
#include "tools/boardsim/BoardFrames.h"

#include <gtest/gtest.h>

using boardsim::tBoardEmulator;
using boardsim::tBoardIdentity;
using boardsim::tResponse;
using boardsim::tResponseSplitter;
using boardsim_test::Hex;
using boardsim_test::ToHex;

namespace {

class BoardAnswers : public ::testing::Test {
protected:
    // Returns every byte the board queued in answer, possibly several frames, as hex text; an
    // empty string means the board stayed silent.
    std::string Exchange(const std::string& request)
    {
        board.Receive(Hex(request));
        return ToHex(board.TakeOutput());
    }
    // Splits the answer into records and expects no bytes left over in the splitter, so a trailing
    // partial frame fails the test.
    std::vector<tResponse> Responses(const std::string& request)
    {
        tResponseSplitter splitter;
        board.Receive(Hex(request));
        splitter.Feed(board.TakeOutput());
        std::vector<tResponse> out;
        for (tResponse r; splitter.Next(r);)
            out.push_back(r);
        EXPECT_EQ(splitter.Buffered(), 0u);
        return out;
    }

    sys::FakeClock clock;
    tBoardEmulator board{tBoardIdentity{}, &clock};
};

// One row of a request and answer table: a label, the hex request and the exact hex expected back.
struct tExchange {
    const char* what;
    const char* request;
    const char* answer;
};

TEST_F(BoardAnswers, EveryRequestOfTheTableByteForByte)
{
    // The rows run in order against one board, so earlier rows set state that later rows read.
    // Enabling kind 2 makes its flags all FF, and the last row starts the stream, which the check
    // after the loop confirms. Requests 0x30, 0x48, 0x50 and 0x60 are accepted with no answer at
    // all.
    const tExchange table[] = {
        {"device information", "00 01 01", "00 06 01 10 00 03 37 51"},
        {"board type", "08 01 09", "08 02 02 0C"},
        {"sample rate accepted", "20 02 32 54", "10 02 00 12"},
        {"sample rate below the range", "20 02 05 27", "10 02 03 15"},
        {"sample rate above the range", "20 02 C9 EB", "10 02 03 15"},
        {"first flags of the sliders, none enabled", "40 02 03 45", "40 03 03 00 46"},
        {"enable channel states", "38 04 02 FF 11 4E", "10 02 00 12"},
        {"first flags of the channel states", "40 02 02 44", "40 06 02 FF FF FF FF 44"},
        {"second flags of the channel states", "40 02 82 C4", "40 06 82 FF FF FF FF C4"},
        {"first flags of the raw values", "40 02 00 42", "40 06 00 00 00 00 00 46"},
        {"flags of a kind without elements", "40 02 04 46", "40 02 04 46"},
        {"enable a kind the board does not stream", "38 04 01 FF 11 4D", "10 02 03 15"},
        {"settings flag of channel 5", "68 02 05 6F", "68 03 05 00 70"},
        {"settings flag of a channel it lacks", "68 02 20 8A", "10 02 03 15"},
        {"channel parameter pair", "58 03 00 07 62", "58 05 00 07 64 00 C8"},
        {"channel parameter word", "58 03 01 07 63", "58 05 01 07 04 00 69"},
        {"board parameter byte", "58 03 02 00 5D", "58 03 02 00 5D"},
        {"channel parameter of a channel it lacks", "58 03 00 20 7B", "10 02 03 15"},
        {"request 0x30", "30 01 31", ""},
        {"request 0x48", "48 03 01 02 4E", ""},
        {"request 0x50, four bytes", "50 05 00 01 02 03 5B", ""},
        {"request 0x50, two bytes", "50 03 02 07 5C", ""},
        {"request 0x60", "60 01 61", ""},
        {"stream 16-bit count 1", "28 02 00 2A", "10 02 00 12"},
    };
    for (const auto& row : table)
        EXPECT_EQ(Exchange(row.request), row.answer) << row.what;
    EXPECT_TRUE(board.IsStreaming());
}

TEST_F(BoardAnswers, FirmwareThatAcknowledgesRequestZero)
{
    // With acknowledgesDeviceInfo set, the board answers request 0x00 with the same acknowledge
    // frame it gives other accepted requests, instead of the device information record.
    tBoardIdentity old;
    old.acknowledgesDeviceInfo = true;
    tBoardEmulator oldBoard(old, &clock);
    oldBoard.Receive(Hex("00 01 01"));
    EXPECT_EQ(ToHex(oldBoard.TakeOutput()), "10 02 00 12");
}

TEST_F(BoardAnswers, IdentityReachesTheDeviceInformation)
{
    tBoardIdentity other;
    other.firmwareMajor = 2;
    other.firmwareMinorBcd = 0x05;
    other.infoByte = 0x40;
    other.optionBits = 0x02;
    other.formats = 0x11;
    other.boardType = 7;
    tBoardEmulator otherBoard(other, &clock);
    // Two requests in one read produce two answers back to back, in request order.
    otherBoard.Receive(Hex("00 01 01 08 01 09"));
    // 00+06+02+05+40+02+11 = 0x60; 08+02+07 = 0x11
    EXPECT_EQ(ToHex(otherBoard.TakeOutput()), "00 06 02 05 40 02 11 60 08 02 07 11");
}

TEST_F(BoardAnswers, CapabilityListAfterAnAcknowledge)
{
    // Request 0x18 yields an acknowledge followed by ten 0x18 records, the last of which has
    // sub-code 0 and closes the list. The acknowledge's first payload byte is 0 as well, which is
    // why 0 appears at both ends of the expected sub-codes.
    const auto responses = Responses("18 01 19");
    std::vector<int> codes, subCodes;
    for (const auto& r : responses) {
        EXPECT_TRUE(r.checksumOk);
        codes.push_back(r.code);
        subCodes.push_back(r.payload.empty() ? -1 : r.payload[0]);
    }
    EXPECT_EQ(codes, (std::vector<int>{0x10, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18}));
    EXPECT_EQ(subCodes, (std::vector<int>{0, 1, 2, 3, 3, 4, 5, 6, 7, 8, 0}));

    // Sub-code 1 carries one byte per channel after the sub-code byte: 32 channels for the default
    // identity.
    EXPECT_EQ(responses[1].payload, std::vector<uint8_t>(33, 0x01));
    EXPECT_EQ(ToHex(responses[2].payload), "02 00 01");
    EXPECT_EQ(ToHex(responses[3].payload), "03 0C 0D 0E 0F"); // the wheel's channels
    EXPECT_EQ(ToHex(responses[4].payload), "03 10 11 12 13"); // the slider's channels
    // Records 5 and 6 hold a two-byte value per channel, 32 channels each, after the sub-code.
    EXPECT_EQ(responses[5].payload.size(), 1u + 2 * 32);
    EXPECT_EQ(ToHex({responses[5].payload.begin(), responses[5].payload.begin() + 3}), "04 64 00");
    EXPECT_EQ(responses[6].payload.size(), 1u + 2 * 32);
    EXPECT_EQ(ToHex({responses[6].payload.begin(), responses[6].payload.begin() + 3}), "05 04 00");
    EXPECT_EQ(ToHex(responses[9].payload), "08 00 00 00 00");
}

TEST_F(BoardAnswers, CapabilityListTailByteForByte)
{
    board.Receive(Hex("18 01 19"));
    const std::string all = ToHex(board.TakeOutput());
    // The first 23 characters are eight bytes: the acknowledge, then the start of the sub-code 1
    // record. That record's length 0x22 = 34 counts the sub-code, 32 channel bytes and the
    // checksum.
    EXPECT_EQ(all.substr(0, 23), "10 02 00 12 18 22 01 01");
    // Only the last four records are compared exactly, matched from the end of the output, so the
    // long per-channel records before them need not be spelled out.
    const std::string tail = "18 03 06 00 21 18 04 07 0A C8 F5 18 06 08 00 00 00 00 26 18 02 00 1A";
    ASSERT_GE(all.size(), tail.size());
    EXPECT_EQ(all.substr(all.size() - tail.size()), tail);
}

TEST_F(BoardAnswers, LongRecordLeavesTheHighLengthBitsOutOfItsChecksum)
{
    tBoardIdentity wide;
    // 300 channels push the record length past 255, so the upper length bits travel in the low
    // bits of the code byte.
    wide.channelCount = 300;
    tBoardEmulator wideBoard(wide, &clock);
    wideBoard.Receive(Hex("18 01 19"));
    const auto bytes = wideBoard.TakeOutput();
    // After the acknowledge: sub-code 1 with 300 channel bytes, L = 302 = 0x12E.
    ASSERT_GT(bytes.size(), 4u + 304);
    // The acknowledge takes the first four bytes, so the long record starts at offset 4. Its
    // checksum sits at record[303], after 2 header bytes, the sub-code and 300 channel bytes.
    const uint8_t* record = bytes.data() + 4;
    EXPECT_EQ(record[0], 0x19); // code 0x18 with L's bits 10..8 = 1
    EXPECT_EQ(record[1], 0x2E);
    // 0x18 + 0x2E + 0x01 + 300 x 0x01 = 0x173; the plain sum would add 0x19.
    EXPECT_EQ(record[303], 0x73);

    tResponseSplitter splitter;
    splitter.Feed(bytes);
    int records = 0;
    for (tResponse r; splitter.Next(r); ++records)
        EXPECT_TRUE(r.checksumOk) << "response " << records;
    // The splitter must read the widened length correctly; otherwise the records after the long
    // one would fall out of step and fewer than 11 would be found.
    EXPECT_EQ(records, 11);
}

TEST_F(BoardAnswers, MalformedRequestsAreRefusedAndTheLineResynchronises)
{
    // The rows run in order on one board, and besides each answer they add up to the counters
    // checked after the loop. A request of length 0 or one too long to be any request is dropped
    // silently, noise bytes before a request are skipped, and the good request that follows is
    // answered.
    const tExchange table[] = {
        {"wrong checksum", "00 01 02", "10 02 01 13"},
        {"length that does not fit the code", "08 02 00 0A", "10 02 02 14"},
        {"length 0, then a good request", "08 00 08 01 09", "08 02 02 0C"},
        {"length beyond any request, then a good one", "20 09 08 01 09", "08 02 02 0C"},
        {"noise before a request", "07 FF 81 08 01 09", "08 02 02 0C"},
        {"request 0x50 with an unknown selector", "50 03 03 07 5D", "10 02 02 14"},
        {"request 0x58 with an unknown selector", "58 03 03 00 5E", "10 02 03 15"},
        {"stream format with an unknown count", "28 02 03 2D", "10 02 03 15"},
    };
    for (const auto& row : table)
        EXPECT_EQ(Exchange(row.request), row.answer) << row.what;
    const auto counters = board.Counters();
    EXPECT_EQ(counters.badChecksums, 1u);
    EXPECT_EQ(counters.badLengths, 5u);
    EXPECT_EQ(counters.noiseBytes, 4u);
    EXPECT_FALSE(board.IsStreaming());
}

TEST_F(BoardAnswers, RequestSplitAcrossReadsIsAnsweredOnce)
{
    // Feeding one byte per Receive call checks reassembly. The trailing "08 01" stays buffered as
    // a partial frame until its checksum arrives.
    for (const uint8_t b : Hex("20 02 32 54 08 01"))
        board.Receive(&b, 1);
    EXPECT_EQ(ToHex(board.TakeOutput()), "10 02 00 12");
    // 10 ms is below the frame timeout, so the half request survives Service and the late "09"
    // completes it.
    clock.Advance(10);
    board.Service();
    board.Receive(Hex("09"));
    EXPECT_EQ(ToHex(board.TakeOutput()), "08 02 02 0C");
}

TEST_F(BoardAnswers, StalePartialRequestIsDropped)
{
    board.Receive(Hex("20 02"));
    // At kFrameTimeoutMs - 1 the partial frame is kept. One more millisecond makes it due, which
    // MillisecondsUntilDue returning 0 confirms, and the next Service drops it.
    clock.Advance(tBoardEmulator::kFrameTimeoutMs - 1);
    board.Service();
    EXPECT_EQ(board.Counters().partialDrops, 0u);
    clock.Advance(1);
    EXPECT_EQ(board.MillisecondsUntilDue(1000), 0u);
    board.Service();
    EXPECT_EQ(board.Counters().partialDrops, 1u);
    // Had the half frame stayed, "08" would have been taken as its rate byte.
    EXPECT_EQ(Exchange("08 01 09"), "08 02 02 0C");
}

TEST_F(BoardAnswers, StreamFormatsFollowTheIdentity)
{
    tBoardIdentity narrow;
    // An identity that offers only 16-bit width and count 1 makes the board refuse every other
    // stream format with refusal code 03.
    narrow.formats = boardsim::format::kWidth16 | boardsim::format::kCount1;
    tBoardEmulator narrowBoard(narrow, &clock);
    const tExchange table[] = {
        {"32-bit width", "28 02 80 AA", "10 02 03 15"},
        {"count 2", "28 02 01 2B", "10 02 03 15"},
        {"16-bit count 1", "28 02 00 2A", "10 02 00 12"},
    };
    for (const auto& row : table) {
        narrowBoard.Receive(Hex(row.request));
        EXPECT_EQ(ToHex(narrowBoard.TakeOutput()), row.answer) << row.what;
    }
    unsigned count = 0, width = 0;
    // StreamFormat reports through its two output parameters.
    narrowBoard.StreamFormat(count, width);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(width, 16u);
}

TEST_F(BoardAnswers, ResetFrameReturnsToThePowerOnState)
{
    // Enables kinds 2 and 3, sets the rate to 0x32 = 50 and starts the stream; advancing 40 ms and
    // calling Service lets samples queue before the reset.
    board.Receive(Hex("38 04 02 FF 11 4E 38 04 03 FF 11 4F 20 02 32 54 28 02 00 2A"));
    clock.Advance(40);
    board.Service();
    // "10 01" is the start of a frame whose last byte, 11, arrives separately; the board acts only
    // once the whole frame "10 01 11" is in, so it is still streaming here.
    board.Receive(Hex("10 01"));
    ASSERT_TRUE(board.IsStreaming());
    EXPECT_EQ(board.SampleRate(), 50);

    board.Receive(Hex("11"));
    EXPECT_TRUE(board.TakeOutput().empty()) << "a restarting board loses what it had queued";
    EXPECT_FALSE(board.IsStreaming());
    EXPECT_FALSE(board.KindEnabled(2));
    EXPECT_FALSE(board.KindEnabled(3));
    // After the reset the rate is back at the identity's maximum, and 1000 ms of Service later
    // there is still no output, because streaming has stopped.
    EXPECT_EQ(board.SampleRate(), board.Identity().maxSampleRate);
    EXPECT_EQ(board.Counters().resets, 1u);
    clock.Advance(1000);
    board.Service();
    EXPECT_TRUE(board.TakeOutput().empty());
    // Kind 2's flags are zero again, because the reset cleared the enable state.
    EXPECT_EQ(Exchange("40 02 02 44"), "40 06 02 00 00 00 00 48");
}

TEST(BoardIdentityCheck, RefusesWhatCannotBeServed)
{
    // CheckIdentity returns an empty string for an identity it can serve and an error text
    // otherwise: too many channels, a minimum rate of zero, or a minimum above the maximum.
    tBoardIdentity identity;
    EXPECT_EQ(boardsim::CheckIdentity(identity), "");
    identity.channelCount = boardsim::kMaxChannels + 1;
    EXPECT_NE(boardsim::CheckIdentity(identity), "");
    identity = {};
    identity.minSampleRate = 0;
    EXPECT_NE(boardsim::CheckIdentity(identity), "");
    identity = {};
    identity.minSampleRate = 100;
    identity.maxSampleRate = 50;
    EXPECT_NE(boardsim::CheckIdentity(identity), "");
}

} // namespace
