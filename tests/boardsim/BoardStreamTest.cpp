/*
 * Checks the board emulator's data stream against a fake clock. Each test sends setup requests
 * through StartStream, then steps time one millisecond at a time with Run, which calls Service and
 * splits the board's output into frames tagged with the tick they appeared on. The tests cover the
 * sample schedule, frame contents, enabled kinds, payload formats, rate changes, catching up after
 * a late Service call and the wait until the next sample. The clock, board and splitter are shared
 * fixture state, and every time is measured from startTick.
 */
#include "support/BoardsimTestHelpers.h"
#include "sys/Clock.h"
#include "tools/boardsim/BoardEmulator.h"
#include "tools/boardsim/BoardFrames.h"

#include <gtest/gtest.h>

using boardsim::tBoardEmulator;
using boardsim::tBoardIdentity;
using boardsim::tResponse;
using boardsim::tResponseSplitter;
using boardsim_test::Hex;
using boardsim_test::ToHex;

namespace {

// A data frame as the host sees it, and the tick at which the board sent it.
struct tSeen {
    uint32_t tick;
    tResponse frame;
};

// Fixture for all tests in this file. Call StartStream before Run, because Run only collects
// frames and never configures the board.
class BoardStream : public ::testing::Test {
protected:
    // Enables the given kinds, sets the rate and starts the stream in the given format byte.
    void StartStream(std::initializer_list<uint8_t> kinds, uint8_t rate, uint8_t formatByte = 0x00)
    {
        for (const uint8_t kind : kinds)
            board.Receive(boardsim::BuildRequest(0x38, {kind, 0xFF, 0x11}));
        board.Receive(boardsim::BuildRequest(0x20, {rate}));
        board.Receive(boardsim::BuildRequest(0x28, {formatByte}));
        // Every reply to the setup requests must be this same frame. It is consumed here so that
        // Run sees only data frames. An ASSERT in this void helper returns only from the helper.
        splitter.Feed(board.TakeOutput());
        for (tResponse r; splitter.Next(r);)
            ASSERT_EQ(ToHex(boardsim::BuildResponse(r.code, r.payload)), "10 02 00 12");
        // The clock is not advanced during setup, so this tick is when the stream began and is the
        // zero point of every schedule check.
        startTick = clock.TickCount();
    }
    // Runs the board for ms milliseconds of fake time, one millisecond at a time.
    std::vector<tSeen> Run(uint32_t ms)
    {
        std::vector<tSeen> seen;
        for (uint32_t i = 0; i < ms; ++i) {
            clock.Advance(1);
            // Samples come out only when Service runs after time moves, so the clock advances
            // before each call.
            board.Service();
            splitter.Feed(board.TakeOutput());
            for (tResponse r; splitter.Next(r);)
                seen.push_back({clock.TickCount(), r});
        }
        return seen;
    }

    // Tests measure times from startTick rather than from this starting value.
    sys::FakeClock clock{5000};
    tBoardEmulator board{tBoardIdentity{}, &clock};
    tResponseSplitter splitter;
    uint32_t startTick = 0;
};

// The parameter is the rate in samples per second.
class BoardStreamRate : public BoardStream, public ::testing::WithParamInterface<int> {};

TEST_P(BoardStreamRate, OneSamplePerPeriodOnTheSchedule)
{
    const unsigned rate = static_cast<unsigned>(GetParam());
    StartStream({2, 3}, static_cast<uint8_t>(rate));
    const auto seen = Run(2000);

    std::vector<uint32_t> stateTicks;
    for (size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].frame.code, 0x28);
        ASSERT_TRUE(seen[i].frame.checksumOk);
        const uint8_t kind = seen[i].frame.payload.at(0);
        // Every sample is a channel-state frame followed by a slider frame.
        ASSERT_EQ(kind, i % 2 == 0 ? 2 : 3) << "frame " << i;
        if (kind == 2)
            stateTicks.push_back(seen[i].tick);
    }
    // A 2000 ms run at rate r yields 2·r samples. For example, rate 50 gives 100 channel-state
    // ticks.
    ASSERT_EQ(stateTicks.size(), 2 * rate);
    for (size_t k = 0; k < stateTicks.size(); ++k)
        EXPECT_EQ(stateTicks[k] - startTick, (k + 1) * 1000 / rate) << "sample " << k;
}

// 30 does not divide 1000, which exercises the rounding above.
INSTANTIATE_TEST_SUITE_P(SamplesPerSecond, BoardStreamRate, ::testing::Values(50, 200, 30));

TEST_F(BoardStream, LiveInputsReachTheFrames)
{
    StartStream({2, 3}, 50);
    ASSERT_TRUE(board.SetTouch(5, true));  // key C
    ASSERT_TRUE(board.SetTouch(31, true)); // instrument button 7
    board.SetWheel(359);
    board.SetSlider(511);
    auto seen = Run(20);
    // At rate 50 the period is 20 ms, so Run(20) holds exactly one sample: a state frame and a
    // slider frame.
    ASSERT_EQ(seen.size(), 2u);
    // The kind byte comes first, then one byte per channel 0..31, so channel c sits at index 1+c.
    std::vector<uint8_t> states(33, 0);
    states[0] = 2;
    states[1 + 5] = 1;
    states[1 + 31] = 1;
    EXPECT_EQ(seen[0].frame.payload, states);
    // Wheel 359 appears as bytes 01 67 and slider 511 as 01 FF.
    EXPECT_EQ(ToHex(boardsim::BuildResponse(0x28, seen[1].frame.payload)), "28 06 03 01 67 01 FF 99");

    EXPECT_FALSE(board.SetTouch(32, true)) << "the board has channels 0..31";
    board.SetTouch(5, false);
    board.SetWheel(360 + 90); // angles wrap
    board.SetSlider(4000);    // the slider stops at its end
    seen = Run(20);
    ASSERT_EQ(seen.size(), 2u);
    states[1 + 5] = 0;
    EXPECT_EQ(seen[0].frame.payload, states);
    // 450 wraps to 90, which is 5A. 4000 is held at 511, which is 01 FF again.
    EXPECT_EQ(ToHex(seen[1].frame.payload), "03 00 5A 01 FF");
}

TEST_F(BoardStream, OnlyEnabledKindsAreStreamed)
{
    StartStream({3}, 200);
    const auto seen = Run(50);
    // Rate 200 gives a 5 ms period, so 50 ms yields 10 samples, and every one of them is kind 3.
    ASSERT_EQ(seen.size(), 10u);
    for (const auto& s : seen)
        EXPECT_EQ(s.frame.payload.at(0), 3);
}

TEST_F(BoardStream, NothingEnabledStreamsNothing)
{
    StartStream({}, 200);
    // The stream counts as started even when no kind is enabled.
    EXPECT_TRUE(board.IsStreaming());
    EXPECT_TRUE(Run(100).empty());
}

TEST_F(BoardStream, WideFormatSendsIndexedEntries)
{
    StartStream({2, 3}, 100, 0x80);
    board.SetTouch(1, true);
    board.SetWheel(300);
    board.SetSlider(100);
    const auto seen = Run(10);
    ASSERT_EQ(seen.size(), 2u);
    std::vector<uint8_t> states{2};
    // The wide format sends an index byte and a value byte for each channel, giving 1 + 64 bytes.
    for (uint8_t i = 0; i < 32; ++i) {
        states.push_back(i);
        states.push_back(i == 1 ? 1 : 0);
    }
    EXPECT_EQ(seen[0].frame.payload, states);
    EXPECT_EQ(ToHex(seen[1].frame.payload), "03 00 01 2C 01 00 64");
    unsigned count = 0, width = 0;
    board.StreamFormat(count, width);
    EXPECT_EQ(width, 32u);
    EXPECT_EQ(count, 1u);
}

TEST_F(BoardStream, RawValuesFollowTheTouches)
{
    StartStream({0}, 100);
    board.SetTouch(0, true);
    const auto seen = Run(10);
    ASSERT_EQ(seen.size(), 1u);
    // A kind byte followed by 64 bytes.
    ASSERT_EQ(seen[0].frame.payload.size(), 1u + 64);
    EXPECT_EQ(ToHex({seen[0].frame.payload.begin(), seen[0].frame.payload.begin() + 5}), "00 03 84 00 64");
}

TEST_F(BoardStream, NewRateRetimesTheStream)
{
    StartStream({2}, 50);
    EXPECT_EQ(Run(100).size(), 5u);
    board.Receive(boardsim::BuildRequest(0x20, {200}));
    splitter.Feed(board.TakeOutput());
    tResponse ack;
    ASSERT_TRUE(splitter.Next(ack));
    ASSERT_EQ(ack.code, 0x10);
    const auto seen = Run(100);
    ASSERT_EQ(seen.size(), 20u);
    // The first sample at the new rate comes 5 ms after the rate change at +100, so the schedule
    // restarts from that request.
    EXPECT_EQ(seen[0].tick - startTick, 105u);
}

TEST_F(BoardStream, LateServiceCatchesUpOnlyAShortBacklog)
{
    StartStream({2}, 200);
    // Three periods late: the three samples still go out.
    clock.Advance(15);
    // At 15 ms with a 5 ms period, three samples are due, and all three are sent in this one call.
    board.Service();
    splitter.Feed(board.TakeOutput());
    int frames = 0;
    for (tResponse r; splitter.Next(r);)
        ++frames;
    EXPECT_EQ(frames, 3);

    // A second late: no burst of 200 samples, and the schedule starts afresh.
    clock.Advance(1000);
    board.Service();
    splitter.Feed(board.TakeOutput());
    frames = 0;
    for (tResponse r; splitter.Next(r);)
        ++frames;
    // The backlog is capped, so at most kMaxBacklog+1 frames come out, however long the delay was.
    EXPECT_LE(frames, static_cast<int>(tBoardEmulator::kMaxBacklog) + 1);
    EXPECT_GE(frames, 1);
    // The schedule is restarted from the late call, so the next sample is one 5 ms period away.
    EXPECT_EQ(board.MillisecondsUntilDue(1000), 5u);
}

TEST_F(BoardStream, WaitEndsAtTheNextSample)
{
    // With no stream running, the given limit is returned unchanged.
    EXPECT_EQ(board.MillisecondsUntilDue(300), 300u) << "idle board";
    StartStream({2}, 50);
    // Rate 50 puts the first sample 20 ms after the start. After 15 ms, 5 ms remain. After 25 ms
    // the sample is overdue and the result stops at 0.
    EXPECT_EQ(board.MillisecondsUntilDue(300), 20u);
    clock.Advance(15);
    EXPECT_EQ(board.MillisecondsUntilDue(300), 5u);
    clock.Advance(10);
    EXPECT_EQ(board.MillisecondsUntilDue(300), 0u);
}

} // namespace
