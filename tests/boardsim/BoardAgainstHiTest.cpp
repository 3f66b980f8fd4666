/*
 * Runs the board emulator against the real command generator and response processor, which share
 * caps, the reply log and the link status through SetLinks. Send builds a request and hands its
 * bytes to the board. DigestAll collects the board's output and feeds each complete frame through
 * the response chain, carrying a cut-off frame over to the next call. ConnectAndStream makes the
 * connection's requests in order on a fake clock, up to streaming. The tests then check what the
 * records, the log and the status hold.
 */
#include "hi/Caps.h"
#include "hi/Protocol.h"
#include "hi/ReplyLog.h"
#include "hi/RequestHandlers.h"
#include "link/Status.h"
#include "sys/Clock.h"
#include "tools/boardsim/BoardEmulator.h"

#include <gtest/gtest.h>

using boardsim::tBoardEmulator;
using boardsim::tBoardIdentity;
using boardsim::tFault;
using boardsim::tFaultKind;

namespace {

// The board answering requests built by our command generator, its answers
// read the way the connection's reader reads them and digested by our
// response chain into our records.
class BoardAgainstOurChains : public ::testing::Test {
protected:
    void SetUp() override
    {
        commands.SetLinks(&caps, &log, &linkStatus);
        responses.SetLinks(&caps, &log, &linkStatus);
    }

    // Builds the request with the command generator and hands it to the board.
    void Send(int32_t code, std::vector<uint8_t> params = {})
    {
        // Pads the parameters to four, the missing ones zero, so params.data() always points at
        // four bytes.
        params.resize(4, 0);
        uint8_t frame[hi::kSendBufferSize] = {};
        int32_t length = 0;
        tStatus status;
        commands.GenerateCommand(code, params.data(), 0, frame, &length, status);
        // A failed ASSERT here only returns from Send.
        ASSERT_FALSE(status.HasError()) << "code " << code;
        ASSERT_GT(length, 0);
        board.Receive(frame, static_cast<size_t>(length));
    }

    // Reads the frames the way the connection's reader does: two header bytes,
    // then L bytes into the start of a buffer of the connection's size, then the
    // response chain, each frame with a status of its own. Returns the number
    // of frames; status keeps the first error.
    int DigestPending(tStatus& status)
    {
        int frames = 0;
        size_t pos = 0;
        while (pending.size() - pos >= 2) {
            uint8_t code = 0;
            uint32_t length = 0;
            hi::ParseResponseHeader(pending[pos], pending[pos + 1], code, length);
            // A frame whose body has not fully arrived stays in pending for the next call.
            if (pending.size() - pos - 2 < length)
                break;
            // A fresh zeroed buffer for each frame, so no byte of an earlier frame lies behind the
            // L bytes.
            std::vector<uint8_t> receive(10240, 0);
            std::copy_n(pending.begin() + static_cast<std::ptrdiff_t>(pos + 2), length, receive.begin());
            pos += 2 + length;
            tStatus frameStatus;
            responses.ProcessResponse(code, receive.data(), length, frameStatus);
            // Only the first failing frame's code is kept; later frames are still processed.
            if (frameStatus.HasError() && !status.HasError())
                status.SetCode(frameStatus.Code());
            ++frames;
        }
        // Only whole frames are erased; a partial header or body remains.
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(pos));
        return frames;
    }
    int DigestAll(tStatus& status)
    {
        const auto out = board.TakeOutput();
        pending.insert(pending.end(), out.begin(), out.end());
        return DigestPending(status);
    }

    // The connection's sequence up to streaming, on fake time.
    void ConnectAndStream(uint8_t rate)
    {
        tStatus status;
        Send(hi::kDeviceInfo);
        Send(hi::kBoardType);
        Send(hi::kPlimCaps);
        // The board answers the device info with two frames, the board type with one and the caps
        // request with ten.
        EXPECT_EQ(DigestAll(status), 2 + 1 + 10);
        ASSERT_FALSE(status.HasError()) << status.Code();
        for (const uint8_t kind : {hi::kKindChannelStates, hi::kKindSliders}) {
            Send(hi::kEnableKind, {kind, 0xFF, 0x11});
            Send(hi::kKindFlags, {kind});
            Send(hi::kKindFlags, {static_cast<uint8_t>(kind | hi::kSecondFlagSet)});
        }
        Send(hi::kSampleRate, {rate});
        // Six requests for the two kinds plus the sample rate give seven frames.
        EXPECT_EQ(DigestAll(status), 7);
        ASSERT_FALSE(status.HasError()) << status.Code();
        // The record store is prepared before the board is asked to stream.
        caps.SetHistoryDepth(1);
        ASSERT_TRUE(caps.PrepareStore());
        ASSERT_TRUE(caps.SetDataFormat(1, 16, status));
        caps.SetCurrentSampleRate(rate);
        Send(hi::kDataFrame, {0x00});
        EXPECT_EQ(DigestAll(status), 1);
        ASSERT_FALSE(status.HasError()) << status.Code();
        ASSERT_TRUE(board.IsStreaming());
    }

    sys::FakeClock clock;
    tBoardEmulator board{tBoardIdentity{}, &clock};
    tCaps caps;
    tReplyLog log;
    tStatus linkStatus;
    tCommandGenerator_10 commands;
    tResponseProcessor_10 responses;
    std::vector<uint8_t> pending;
};

TEST_F(BoardAgainstOurChains, ConnectionSequenceFillsOurRecords)
{
    ConnectAndStream(200);
    tStatus status;
    EXPECT_FLOAT_EQ(caps.GetFirmwareVersion(status), 1.10f);
    EXPECT_EQ(caps.GetBoardType(status), 2);
    EXPECT_EQ(caps.GetSupportedWidths(status), 0x30);
    EXPECT_EQ(caps.GetSupportedCounts(status), 0x07);
    EXPECT_EQ(caps.GetChannelCount(status), 32);
    EXPECT_EQ(caps.GetSliderCount(status), 2);
    uint8_t low = 0, high = 0;
    ASSERT_TRUE(caps.GetSampleRateRange(low, high, status));
    EXPECT_EQ(low, 10);
    EXPECT_EQ(high, 200);
    {
        std::lock_guard<std::recursive_mutex> g(caps.CapsLock());
        EXPECT_EQ(caps.sliders[0].members, (std::vector<uint8_t>{12, 13, 14, 15}));
        EXPECT_EQ(caps.sliders[1].members, (std::vector<uint8_t>{16, 17, 18, 19}));
    }
    EXPECT_EQ(caps.CountEnabled(hi::kKindChannelStates, status, true), 32);
    EXPECT_EQ(caps.CountEnabled(hi::kKindSliders, status, true), 2);
    EXPECT_EQ(caps.LowestEnabledKind(status, true), hi::kKindChannelStates);
    EXPECT_FALSE(status.HasError()) << status.Code();

    // Every answer posted the pair the connection waits for.
    EXPECT_TRUE(log.Take(0, hi::kNoTag));
    EXPECT_TRUE(log.Take(8, hi::kNoTag));
    EXPECT_TRUE(log.Take(24, 0));
    EXPECT_TRUE(log.Take(64, 2));
    EXPECT_TRUE(log.Take(64, 3));
    for (int acks = 0; acks < 5; ++acks)
        EXPECT_TRUE(log.Take(16, hi::kNoTag)) << acks;
    // Take uses a pair up, so a failing sixth attempt shows that exactly five were posted.
    EXPECT_FALSE(log.Take(16, hi::kNoTag));
}

TEST_F(BoardAgainstOurChains, StreamedInputsReachTheEngineReads)
{
    ConnectAndStream(50);
    board.SetTouch(5, true);
    board.SetTouch(26, true);
    board.SetWheel(271);
    board.SetSlider(444);
    // Time moves only on the fake clock, so Service runs with 20 ms elapsed.
    clock.Advance(20);
    board.Service();
    tStatus status;
    EXPECT_EQ(DigestAll(status), 2);
    ASSERT_FALSE(status.HasError()) << status.Code();

    std::vector<std::vector<int32_t>> states(32);
    ASSERT_TRUE(caps.GetChannelStates(states, status));
    for (size_t c = 0; c < states.size(); ++c) {
        // History depth 1 keeps a single state per channel.
        ASSERT_EQ(states[c].size(), 1u) << c;
        EXPECT_EQ(states[c][0], (c == 5 || c == 26) ? 1 : 0) << c;
    }
    std::vector<uint16_t> samples;
    ASSERT_TRUE(caps.GetSliderSamples(0, samples, 1, status));
    EXPECT_EQ(samples, std::vector<uint16_t>{271});
    ASSERT_TRUE(caps.GetSliderSamples(1, samples, 1, status));
    EXPECT_EQ(samples, std::vector<uint16_t>{444});
}

TEST_F(BoardAgainstOurChains, ParameterRequestsPostTheirPairs)
{
    // The caps request comes first and its pairs are cleared, so the log then holds only those of
    // the parameter requests.
    Send(hi::kPlimCaps);
    tStatus status;
    DigestAll(status);
    log.Clear();
    Send(hi::kChannelParam, {0, 7});
    Send(hi::kChannelParam, {1, 7});
    Send(hi::kChannelParam, {2, 0});
    Send(hi::kSettingsFlag, {5});
    Send(hi::kCommand30);
    Send(hi::kCommand48, {1, 2});
    Send(hi::kCommand50, {0, 1, 2, 3});
    Send(hi::kCommand50, {2, 7});
    Send(hi::kCommand60);
    // Nine requests yield four frames, and four pairs are checked below.
    EXPECT_EQ(DigestAll(status), 4);
    EXPECT_FALSE(status.HasError()) << status.Code();
    EXPECT_TRUE(log.Take(88, 0));
    EXPECT_TRUE(log.Take(88, 1));
    EXPECT_TRUE(log.Take(88, 2));
    EXPECT_TRUE(log.Take(104, hi::kNoTag));
}

TEST_F(BoardAgainstOurChains, FaultsReachOurStatusCodes)
{
    const struct {
        const char* what;
        tFault fault;
        int32_t code;
    } table[] = {
        {"wrong checksum", {tFaultKind::WrongChecksum, hi::kBoardType}, status::kChecksum},
        {"the board's own error", {tFaultKind::PositiveAck, hi::kSampleRate, 1, 7}, 7},
        {"not done yet", {tFaultKind::NegativeAck, hi::kSampleRate}, -1},
        {"a fault that waits for another response", {tFaultKind::Silence, hi::kKindFlags}, 0},
    };
    for (const auto& row : table) {
        // Cleared for each row so that a code left by the previous fault cannot match.
        linkStatus.Clear(true);
        // The Silence row targets the kind-flags request, which this loop never sends, so both
        // answers arrive and the code stays 0.
        board.InjectFault(row.fault);
        Send(hi::kBoardType);
        Send(hi::kSampleRate, {100});
        tStatus status;
        EXPECT_EQ(DigestAll(status), 2) << row.what;
        EXPECT_EQ(linkStatus.Code(), row.code) << row.what;
    }
}

TEST_F(BoardAgainstOurChains, LongRecordsPassOurChecksum)
{
    tBoardIdentity wide;
    wide.channelCount = 300;
    // DigestAll reads the fixture's board, so this board's output is put into pending by hand.
    tBoardEmulator wideBoard(wide, &clock);
    uint8_t frame[hi::kSendBufferSize] = {};
    int32_t length = 0;
    tStatus status;
    commands.GenerateCommand(hi::kPlimCaps, nullptr, 0, frame, &length, status);
    wideBoard.Receive(frame, static_cast<size_t>(length));
    pending = wideBoard.TakeOutput();
    // 300 channels produce one frame more than the 32-channel board's ten, and each frame must
    // pass the checksum.
    EXPECT_EQ(DigestPending(status), 11);
    EXPECT_FALSE(status.HasError()) << status.Code();
    std::lock_guard<std::recursive_mutex> g(caps.CapsLock());
    EXPECT_EQ(caps.channels.size(), 300u);
}

} // namespace
