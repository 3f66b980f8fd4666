/*
 * Tests fault injection on the board emulator. InjectFault queues a tFault that spoils the board's
 * next matching answer in a chosen way. The request itself is still handled as usual, except where
 * an acknowledge fault says otherwise. The tFault fields used here are, in order, the kind, the
 * response code it targets (-1 matches any), how many answers it affects (kForever for no limit)
 * and a number whose use depends on the kind, such as a byte count or the acknowledge byte.
 * ClearFaults removes pending faults.
 */
#include "support/BoardsimTestHelpers.h"
#include "sys/Clock.h"
#include "tools/boardsim/BoardEmulator.h"
#include "tools/boardsim/BoardFrames.h"

#include <gtest/gtest.h>

using boardsim::tBoardEmulator;
using boardsim::tBoardIdentity;
using boardsim::tFault;
using boardsim::tFaultKind;
using boardsim::tResponse;
using boardsim::tResponseSplitter;
using boardsim_test::Hex;
using boardsim_test::ToHex;

namespace {

class BoardFaults : public ::testing::Test {
protected:
    std::string Exchange(const std::string& request)
    {
        board.Receive(Hex(request));
        return ToHex(board.TakeOutput());
    }
    // Maps the acknowledge frame to 0xAC so it can be told apart from a record's sub-code; every
    // other record contributes its first payload byte.
    std::vector<uint8_t> SubCodesAfterCapabilityRequest()
    {
        board.Receive(Hex("18 01 19"));
        tResponseSplitter splitter;
        splitter.Feed(board.TakeOutput());
        std::vector<uint8_t> out;
        for (tResponse r; splitter.Next(r);)
            out.push_back(r.code == 0x10 ? 0xAC : r.payload.at(0));
        return out;
    }

    sys::FakeClock clock;
    tBoardEmulator board{tBoardIdentity{}, &clock};
};

TEST_F(BoardFaults, EachFrameFaultSpoilsTheBoardTypeAnswer)
{
    // The code byte carries the high length bits, so 0x08 | 7 = 0x0F together with FF gives length
    // 0x7FF. The expected frame is therefore that header followed by 0x7FF bytes of FF.
    const std::string oversize = "0F FF" + [] {
        std::string s;
        for (int i = 0; i < 0x7FF; ++i)
            s += " FF";
        return s;
    }();
    const struct {
        const char* what;
        tFault fault;
        std::string answer;
    } table[] = {
        {"wrong checksum", {tFaultKind::WrongChecksum}, "08 02 02 0D"},
        {"truncated to header and half the body", {tFaultKind::Truncate}, "08 02 02"},
        {"truncated to one byte", {tFaultKind::Truncate, -1, 1, 1}, "08"},
        {"garbage before the frame", {tFaultKind::Garbage, -1, 1, 3}, "A5 E0 1B 08 02 02 0C"},
        {"silence", {tFaultKind::Silence}, ""},
        {"length field beyond any buffer", {tFaultKind::OversizeLength}, oversize},
    };
    for (const auto& row : table) {
        board.InjectFault(row.fault);
        // By default a fault affects one answer, so the repeat right after must be the plain
        // answer, which shows the fault was used up.
        EXPECT_EQ(Exchange("08 01 09"), row.answer) << row.what;
        EXPECT_EQ(Exchange("08 01 09"), "08 02 02 0C") << row.what << ": only the next frame is spoilt";
    }
}

TEST_F(BoardFaults, OversizeFrameNeverHasAValidChecksum)
{
    board.InjectFault({tFaultKind::OversizeLength});
    board.Receive(Hex("08 01 09"));
    tResponseSplitter splitter;
    splitter.Feed(board.TakeOutput());
    tResponse r;
    ASSERT_TRUE(splitter.Next(r));
    EXPECT_EQ(r.length, boardsim::kMaxResponseLength);
    EXPECT_FALSE(r.checksumOk);
}

TEST_F(BoardFaults, CodeCountAndForever)
{
    // The fault targets response 0x00 for two answers. The 0x08 exchange does not use it up, so
    // the next two 0x00 answers carry checksum 52 instead of 51 and the third is correct again.
    board.InjectFault({tFaultKind::WrongChecksum, 0x00, 2});
    EXPECT_EQ(Exchange("08 01 09"), "08 02 02 0C") << "a fault for response 0x00 leaves 0x08 alone";
    EXPECT_EQ(Exchange("00 01 01"), "00 06 01 10 00 03 37 52");
    EXPECT_EQ(Exchange("00 01 01"), "00 06 01 10 00 03 37 52");
    EXPECT_EQ(Exchange("00 01 01"), "00 06 01 10 00 03 37 51");

    // kForever keeps silencing every answer, however many requests arrive, until ClearFaults is
    // called.
    board.InjectFault({tFaultKind::Silence, -1, tFault::kForever});
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Exchange("08 01 09 00 01 01"), "");
    board.ClearFaults();
    EXPECT_EQ(Exchange("08 01 09"), "08 02 02 0C");
}

TEST_F(BoardFaults, SilenceOfTheStream)
{
    // Sets the rate to 0xC8 and starts the stream. Each 5 ms step with Service yields one sample,
    // and a silence fault on code 0x28 for three answers swallows three of the four.
    board.Receive(Hex("38 04 02 FF 11 4E 20 02 C8 EA 28 02 00 2A"));
    board.TakeOutput();
    board.InjectFault({tFaultKind::Silence, 0x28, 3});
    for (int i = 0; i < 4; ++i) {
        clock.Advance(5);
        board.Service();
    }
    tResponseSplitter splitter;
    splitter.Feed(board.TakeOutput());
    int frames = 0;
    for (tResponse r; splitter.Next(r);)
        ++frames;
    EXPECT_EQ(frames, 1) << "three of four samples were swallowed";
}

TEST_F(BoardFaults, NegativeAcknowledgeStillCarriesOutTheRequest)
{
    // The negative acknowledge replaces the normal one, yet the capability records still follow:
    // 11 items counting the acknowledge.
    board.InjectFault({tFaultKind::NegativeAck, 0x18});
    const auto subCodes = SubCodesAfterCapabilityRequest();
    ASSERT_FALSE(subCodes.empty());
    EXPECT_EQ(subCodes.back(), 0) << "the capability list still ends with sub-code 0";
    EXPECT_EQ(subCodes.size(), 11u);

    // The fourth value, -2, shows up as FE in the acknowledge byte, and the rate change to 0x32 =
    // 50 is still applied.
    board.InjectFault({tFaultKind::NegativeAck, -1, 1, -2});
    EXPECT_EQ(Exchange("20 02 32 54"), "10 02 FE 10");
    EXPECT_EQ(board.SampleRate(), 50);
}

TEST_F(BoardFaults, PositiveAcknowledgeRefusesTheRequest)
{
    // A positive-acknowledge fault swaps in an acknowledge with a nonzero code and the request is
    // not carried out, so only the acknowledge is left.
    board.InjectFault({tFaultKind::PositiveAck, 0x18});
    EXPECT_EQ(SubCodesAfterCapabilityRequest(), (std::vector<uint8_t>{0xAC})) << "only the acknowledge";

    board.InjectFault({tFaultKind::PositiveAck, 0x28, 1, 9});
    EXPECT_EQ(Exchange("38 04 02 FF 11 4E"), "10 02 00 12") << "a fault for 0x28 leaves 0x38 alone";
    // The refused start leaves streaming off. The fault is spent after one answer, so the retry
    // starts the stream.
    EXPECT_EQ(Exchange("28 02 00 2A"), "10 02 09 1B");
    EXPECT_FALSE(board.IsStreaming());
    EXPECT_EQ(Exchange("28 02 00 2A"), "10 02 00 12");
    EXPECT_TRUE(board.IsStreaming());

    board.InjectFault({tFaultKind::PositiveAck, 0x20});
    // The rate stays at the maximum because the request was refused.
    EXPECT_EQ(Exchange("20 02 32 54"), "10 02 05 17");
    EXPECT_EQ(board.SampleRate(), board.Identity().maxSampleRate);
}

TEST_F(BoardFaults, AcknowledgeFaultsWaitForAGoodVerdict)
{
    // A request the board refuses on its own keeps its own verdict and leaves the fault waiting.
    board.InjectFault({tFaultKind::NegativeAck});
    // Rate 5 is below the range and is refused with code 03. The fault keeps waiting and spoils
    // the next accepted request with FF.
    EXPECT_EQ(Exchange("20 02 05 27"), "10 02 03 15");
    EXPECT_EQ(Exchange("20 02 32 54"), "10 02 FF 11");
}

TEST_F(BoardFaults, AcknowledgingFirmwareGetsTheFaultToo)
{
    tBoardIdentity old;
    old.acknowledgesDeviceInfo = true;
    tBoardEmulator oldBoard(old, &clock);
    // On this firmware the answer to request 0x00 is an acknowledge, so a fault aimed at 0x00
    // lands on that acknowledge.
    oldBoard.InjectFault({tFaultKind::NegativeAck, 0x00});
    oldBoard.Receive(Hex("00 01 01"));
    EXPECT_EQ(ToHex(oldBoard.TakeOutput()), "10 02 FF 11");
}

TEST_F(BoardFaults, FaultsOutliveAReset)
{
    board.InjectFault({tFaultKind::WrongChecksum, 0x08});
    // The reset frame produces no output and does not clear pending faults, so the next 0x08
    // answer still has the wrong checksum.
    EXPECT_EQ(Exchange("10 01 11"), "");
    EXPECT_EQ(Exchange("08 01 09"), "08 02 02 0D");
}

} // namespace
