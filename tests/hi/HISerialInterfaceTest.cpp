/*
 * Drives tHISerialInterface end to end against FakeTransportScript, which lists adapters and
 * serial ports, records every transport call and passes each request to a FakeBoard responder,
 * while sys::ScopedFakeClock takes over the pauses. The ConnectionTest fixture builds the
 * connection on the script's factory. Open repeats the engine's depth, list, enumeration and
 * Connect steps, and Stream carries on through reader start, capability reads, kind enabling, rate
 * choice and StartStreaming. Tests then compare the recorded transport calls, the request bytes,
 * the codes left in tStatus and the values filed from fed frames. They also check when the receive
 * thread stops and why IsReaderRunning says it did.
 */
#include "hi/HISerialInterface.h"

#include "hi/Protocol.h"
#include "sys/Clock.h"
#include "sys/WakeSignal.h"
#include "tests/support/FakeTransport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

using ::testing::ElementsAre;
using Bytes = FakeTransportScript::Bytes;

namespace {

// Waits in real time for the receive thread to stop by itself.
bool WaitReaderStopped(tHISerialInterface& c, int timeoutMs = 10000)
{
    // Uses steady_clock directly rather than the sys clock, so the limit is real time even while a
    // test has ScopedFakeClock installed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        tStatus s;
        if (!c.IsReaderRunning(s))
            return true;
        // Polls once a millisecond; returning false at the deadline lets the caller's ASSERT_TRUE
        // fail instead of hanging.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

Bytes StatesFrame(std::vector<uint8_t> states)
{
    // Puts the kind byte ahead of the states, so 32 states make a 33-byte data-frame payload.
    states.insert(states.begin(), hi::kKindChannelStates);
    return ResponseFrame(hi::kDataFrame, states);
}

Bytes SliderFrame(uint16_t wheel, uint16_t slider)
{
    // Each 16-bit value goes high byte first: wheel 270 becomes 0x01 0x0E and slider 511 becomes
    // 0x01 0xFF.
    return ResponseFrame(hi::kDataFrame,
                         {hi::kKindSliders, static_cast<uint8_t>(wheel >> 8),
                          static_cast<uint8_t>(wheel & 0xFF), static_cast<uint8_t>(slider >> 8),
                          static_cast<uint8_t>(slider & 0xFF)});
}

class ConnectionTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so script exists before its Factory() is handed to
    // connection here.
    ConnectionTest() : connection(script.Factory())
    {
        // Two adapters and two ports give four device indices: 0 and 1 are the adapters, 2 and 3
        // the ports.
        script.SetAdapters({L"A1", L"B2"});
        script.SetSerialPorts({L"/dev/ttyS0", L"/dev/ttyUSB3"});
        // A test that needs another board replaces this responder through UseBoard before it
        // connects.
        script.SetResponder(board.Responder());
    }

    void UseBoard(const FakeBoard& b) { script.SetResponder(b.Responder()); }

    // Depth, list and enumeration as the engine does them, then Connect(index).
    void Open(int32_t index, tStatus& s)
    {
        // Connect refuses without a history depth and a device list, so both come first;
        // RefreshDevices fills the names that Connect's index selects from.
        connection.SetHistoryDepth(1);
        connection.SetDeviceList(&names, s);
        connection.RefreshDevices(s);
        connection.Connect(index, s);
    }

    // The engine's whole sequence up to streaming.
    void Stream(tStatus& s)
    {
        Open(0, s);
        connection.StartReader(s);
        tDeviceCaps caps;
        connection.GetDeviceCaps(caps, s, true);
        connection.ReadPlimCaps(s);
        connection.EnableDataKind(hi::kKindChannelStates, s);
        connection.EnableDataKind(hi::kKindSliders, s);
        uint8_t minRate = 0, maxRate = 0;
        connection.GetSampleRateRange(minRate, maxRate, s);
        connection.SetSampleRate(maxRate, s);
        connection.StartStreaming(1, 16, s);
    }

    // Constructed first and destroyed last of the members, so it outlives the connection.
    sys::ScopedFakeClock clock;
    FakeTransportScript script;
    FakeBoard board;
    std::vector<std::wstring> names;
    // Declared last: constructed after the script, board and list it uses, and destroyed before
    // them.
    tHISerialInterface connection;
};

TEST_F(ConnectionTest, ListsAdaptersFirstThenSerialPorts)
{
    tStatus s;
    connection.SetDeviceList(&names, s);
    // Two adapters plus two serial ports.
    EXPECT_EQ(connection.RefreshDevices(s), 4);
    EXPECT_FALSE(s.HasError());
    EXPECT_THAT(connection.DeviceNames(), ElementsAre(L"A1", L"B2", L"/dev/ttyS0", L"/dev/ttyUSB3"));
    // Each enumeration uses a transport of each kind and lets it go.
    EXPECT_THAT(script.Calls(), ElementsAre("Adapter()", "Serial()"));
}

TEST_F(ConnectionTest, OpensAnAdapterByItsDeviceIndexAndAPortByItsName)
{
    struct Case {
        int32_t index;
        std::vector<std::string> calls;
    };
    // Index 1 is the second adapter, opened by its own index; index 3 is the second serial port,
    // opened by name and then Open(0).
    const Case cases[] = {
        {1,
         {"Adapter()", "Open(1)", "SetTimeouts(1000,1000)", "ResetDevice()",
          "SetLineConfig(230400,0,0,8,0)"}},
        // The reset frame goes out at the board's speed, not the driver's.
        {3,
         {"Serial(/dev/ttyUSB3)", "Open(0)", "SetTimeouts(1000,1000)", "SetLineConfig(230400,0,0,8,0)",
          "ResetDevice()", "SetLineConfig(230400,0,0,8,0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        tStatus s;
        connection.SetHistoryDepth(1);
        connection.SetDeviceList(&names, s);
        connection.RefreshDevices(s);
        // Drops the enumeration's calls so that only Connect's own are compared.
        script.ClearCalls();
        connection.Connect(c.index, s);
        EXPECT_FALSE(s.HasError()) << s.Code();
        EXPECT_EQ(script.Calls(), c.calls);
        EXPECT_EQ(connection.DeviceIndex(), c.index);
        EXPECT_EQ(connection.IsConnected(), 1);
        // The same 10240 for an adapter and for a port.
        EXPECT_EQ(connection.GetMaxBufferLength(), 10240);
        connection.Disconnect();
        EXPECT_EQ(connection.IsConnected(), 0);
    }
}

TEST_F(ConnectionTest, RefusesToConnectWithoutWhatItNeeds)
{
    {
        tStatus s;
        connection.SetDeviceList(&names, s);
        connection.RefreshDevices(s);
        // No SetHistoryDepth in this block, so the depth is what Connect finds missing first.
        connection.Connect(0, s);
        EXPECT_EQ(s.Code(), status::kNoHistoryDepth);
    }
    {
        // A second interface on the same script that never receives a device list.
        tHISerialInterface fresh(script.Factory());
        tStatus s;
        fresh.SetHistoryDepth(1);
        fresh.Connect(0, s);
        EXPECT_EQ(s.Code(), status::kMissingState);
        tStatus r;
        EXPECT_EQ(fresh.RefreshDevices(r), -1);
        EXPECT_EQ(r.Code(), status::kMissingArgument);
        tStatus n;
        fresh.SetDeviceList(nullptr, n);
        EXPECT_EQ(n.Code(), status::kMissingArgument);
    }
    // 4 is one past the last of the four devices; -1 is below the first.
    for (int32_t index : {4, -1}) {
        tStatus s;
        Open(index, s);
        EXPECT_EQ(s.Code(), status::kBadIndex) << index;
        EXPECT_EQ(connection.IsConnected(), 0);
    }
    script.ClearCalls();
    tStatus first;
    Open(0, first);
    ASSERT_FALSE(first.HasError());
    tStatus again;
    // A second Connect while connected fails and keeps index 0.
    connection.Connect(1, again);
    EXPECT_EQ(again.Code(), status::kAlreadyConnected);
    EXPECT_EQ(connection.DeviceIndex(), 0);
}

TEST_F(ConnectionTest, AFailedOpenEndsConnectAndDisconnectRemovesTheTransport)
{
    // From here on, every Open on the fake transport fails with kNotOpen.
    script.SetOpenCode(status::kNotOpen);
    tStatus s;
    Open(2, s);
    EXPECT_EQ(s.Code(), status::kNotOpen);
    // Index 2 is the first serial port, so after the enumeration's two transports a third is made
    // for /dev/ttyS0; its failed Open ends Connect before any SetTimeouts or reset.
    EXPECT_THAT(script.Calls(), ElementsAre("Adapter()", "Serial()", "Serial(/dev/ttyS0)", "Open(0)"));
    EXPECT_EQ(connection.IsConnected(), 0);
    tStatus afterwards;
    connection.StartReader(afterwards);
    EXPECT_EQ(afterwards.Code(), status::kMissingState); // no buffers: nothing to read into
    connection.Disconnect();
    // With opens succeeding again, the same Open(2) connects, so the failed attempt left nothing
    // that blocks a retry.
    script.SetOpenCode(0);
    tStatus retry;
    Open(2, retry);
    EXPECT_FALSE(retry.HasError()) << retry.Code();
}

TEST_F(ConnectionTest, NeverTouchesTheCallersListOnceItIsGone)
{
    // The engine's list ends with its attempt, also when it gives up before
    // Connect (the board not in the list); a later enumeration must not
    // write into it (ASan sees the freed list).
    {
        auto callers = std::make_unique<std::vector<std::wstring>>();
        tStatus s;
        connection.SetDeviceList(callers.get(), s);
        connection.RefreshDevices(s);
        // Frees the list while the interface still holds the pointer it was given.
        callers.reset();
        tStatus again;
        // Still four devices with the caller's list gone.
        EXPECT_EQ(connection.RefreshDevices(again), 4);
    }
    auto callers = std::make_unique<std::vector<std::wstring>>();
    tStatus s;
    connection.SetHistoryDepth(1);
    connection.SetDeviceList(callers.get(), s);
    connection.RefreshDevices(s);
    connection.Connect(1, s);
    ASSERT_FALSE(s.HasError());
    callers.reset(); // the engine's list ends with its Connect

    connection.Disconnect();
    // With one adapter the ports move to indices 1 and 2, and the total drops to 3.
    script.SetAdapters({L"C3"});
    tStatus again;
    // No new SetDeviceList call follows: the enumeration and Connect below must work without a
    // live caller's list.
    connection.SetHistoryDepth(1);
    EXPECT_EQ(connection.RefreshDevices(again), 3);
    EXPECT_THAT(connection.DeviceNames(), ElementsAre(L"C3", L"/dev/ttyS0", L"/dev/ttyUSB3"));
    connection.Connect(0, again);
    EXPECT_FALSE(again.HasError()) << again.Code();
}

TEST_F(ConnectionTest, RunsTheEngineSequenceAndFilesTheStreamedValues)
{
    tStatus s;
    Stream(s);
    ASSERT_FALSE(s.HasError()) << s.Code();
    EXPECT_TRUE(connection.IsStreaming());
    // Twelve requests in the order Stream issues them; StartStreaming's 0x28 is the last.
    EXPECT_THAT(script.RequestCodes(),
                ElementsAre(0x00, 0x08, 0x18, 0x20, 0x38, 0x40, 0x40, 0x38, 0x40, 0x40, 0x20, 0x28));
    const auto requests = script.Requests();
    // Each request ends in the sum of its earlier bytes modulo 256: 0x20 + 0x02 + 50 = 0x54.
    EXPECT_EQ(requests[3], (Bytes{0x20, 0x02, 50, 0x54})); // the highest rate, by ReadPlimCaps
    // 0x38 + 0x04 + 0x02 + 0xFF + 0x11 = 0x14E, of which 0x4E is kept.
    EXPECT_EQ(requests[4], (Bytes{0x38, 0x04, 0x02, 0xFF, 0x11, 0x4E}));
    EXPECT_EQ(requests[6], (Bytes{0x40, 0x02, 0x82, 0xC4}));
    // The format byte 0x00 is DataFormatByte(1, 16), as passed to StartStreaming; 0x28 + 0x02 +
    // 0x00 = 0x2A.
    EXPECT_EQ(requests[11], (Bytes{0x28, 0x02, 0x00, 0x2A}));

    tStatus read;
    EXPECT_FLOAT_EQ(connection.GetFirmwareVersion(read), 1.10f);
    EXPECT_EQ(connection.GetBoardType(read), 2);
    // 32 channels and 2 sliders, as the default FakeBoard reports them.
    EXPECT_EQ(connection.GetChannelCount(read), 32);
    EXPECT_EQ(connection.GetSliderCount(read), 2);
    // 50 is the maxRate that Stream passed to SetSampleRate.
    EXPECT_DOUBLE_EQ(connection.GetCurrentSampleRate(), 50.0);

    // One byte per channel, matching the 32 enabled channels; 16 states fail with kBadLength, as
    // FramesThatLeaveAnErrorStopTheReader shows.
    std::vector<uint8_t> states(32, 0);
    states[3] = 1;
    states[31] = 0x03;
    script.Feed(StatesFrame(states));
    script.Feed(SliderFrame(270, 511));
    // Reads the stored values only after both fed frames have been consumed.
    ASSERT_TRUE(script.WaitDrained());
    // One vector per channel; with history depth 1, each holds a single value.
    std::vector<std::vector<int32_t>> channels(32);
    ASSERT_TRUE(connection.GetChannelStates(channels, read));
    EXPECT_THAT(channels[3], ElementsAre(1));
    EXPECT_THAT(channels[4], ElementsAre(0));
    // The state byte 0x03 is filed as 1.
    EXPECT_THAT(channels[31], ElementsAre(1));
    std::vector<uint16_t> wheel, slider;
    // Slider index 0 holds the wheel value and 1 the slider value, in the order SliderFrame writes
    // them.
    ASSERT_TRUE(connection.GetSliderSamples(0, wheel, 1, read));
    ASSERT_TRUE(connection.GetSliderSamples(1, slider, 1, read));
    EXPECT_THAT(wheel, ElementsAre(270));
    EXPECT_THAT(slider, ElementsAre(511));
    tStatus link;
    // The reader is still running, with no error, after the data frames.
    EXPECT_EQ(connection.IsReaderRunning(link), 1);
    EXPECT_FALSE(link.HasError());
}

TEST_F(ConnectionTest, TheReaderTellsOnceASampleIsStoredWholeAndOnlyWhenItChanged)
{
    sys::WakeSignal signal;
    connection.SetFrameSignal(&signal);
    tStatus s;
    Stream(s);
    ASSERT_FALSE(s.HasError()) << s.Code();
    signal.Wait(0); // whatever the requests left

    // A sample is a frame of each enabled kind; the lowest kind's starts it,
    // the highest kind's ends it.
    std::vector<uint8_t> states(32, 0);
    states[7] = 1;
    struct Case {
        const char* what;
        Bytes frame;
        bool told;
    };
    // The cases run in order and depend on one another, because whether the reader tells depends
    // on the sample it told of before.
    const Case cases[] = {
        {"a slider frame without its sample's start", SliderFrame(10, 20), true},
        {"the states frame, which starts a sample", StatesFrame(states), false},
        {"the slider frame, which ends it", SliderFrame(10, 20), true},
        {"the same sample again: states", StatesFrame(states), false},
        {"the same sample again: slider", SliderFrame(10, 20), false},
        {"an answer that is no data frame", ResponseFrame(hi::kBoardType, {0x02}), false},
        {"a sample whose slider moved: states", StatesFrame(states), false},
        {"a sample whose slider moved: slider", SliderFrame(11, 20), true},
    };
    for (const Case& c : cases) {
        script.Feed(c.frame);
        ASSERT_TRUE(script.WaitDrained()) << c.what;
        // Wait(0) is used here as a check without waiting: true only if the signal was raised
        // since the last Wait.
        EXPECT_EQ(signal.Wait(0), c.told) << c.what;
    }
    // Told only once it is there to read.
    std::vector<std::vector<int32_t>> channels(32);
    tStatus read;
    ASSERT_TRUE(connection.GetChannelStates(channels, read));
    // Channel 7 was set in every states frame fed above.
    EXPECT_THAT(channels[7], ElementsAre(1));
    connection.Disconnect();
    // The signal is a local of this test while the connection is a fixture member, so it is
    // detached before the signal goes away.
    connection.SetFrameSignal(nullptr);
}

TEST_F(ConnectionTest, TheReceiveThreadReadsWithShortTimeoutsAndRestoresThemUnlessThePortCloses)
{
    // Stopped by itself, the thread leaves the port ready for the next requests.
    tStatus s;
    Open(0, s);
    script.ClearCalls();
    connection.StartReader(s);
    ASSERT_FALSE(s.HasError());
    // Every later read fails, which ends the receive thread without any Disconnect.
    script.SetReadCode(status::kReadFailed);
    ASSERT_TRUE(WaitReaderStopped(connection));
    // The thread says it stopped before its parting calls: joined, it has made them.
    connection.WaitForReaderExit();
    // The thread starts with a purge and 5 ms read timeouts, and when it stops by itself it purges
    // again and restores the 1000 ms read timeout that Connect set.
    EXPECT_THAT(script.Calls(),
                ElementsAre("Purge()", "SetTimeouts(5,1000)", "Purge()", "SetTimeouts(1000,1000)"));
    connection.Disconnect();

    // Stopped because the port closes, it skips that: the adapter's purge
    // alone pauses 100 ms, which shut-down would wait for.
    script.SetReadCode(0);
    tStatus again;
    Open(0, again);
    script.ClearCalls();
    connection.StartReader(again);
    ASSERT_FALSE(again.HasError());
    // Disconnect closes the port under the running reader, which then stops without the purge and
    // timeout restore.
    connection.Disconnect();
    EXPECT_THAT(script.Calls(), ElementsAre("Purge()", "SetTimeouts(5,1000)", "Close()"));
}

TEST_F(ConnectionTest, AFirmwareThatAcknowledgesRequestZeroIsVersionOne)
{
    FakeBoard old;
    // With the device-information request only acknowledged, the firmware is taken as 1.0 and the
    // board's 0x42 minor value plays no part.
    old.acknowledgesDeviceInfo = true;
    old.firmwareMinorBcd = 0x42;
    UseBoard(old);
    tStatus s;
    Open(0, s);
    connection.StartReader(s);
    tDeviceCaps caps;
    connection.GetDeviceCaps(caps, s, true);
    ASSERT_FALSE(s.HasError()) << s.Code();
    EXPECT_EQ(caps.firmwareMajor, 1);
    EXPECT_EQ(caps.firmwareMinor, 0);
    // The board type still comes from its own request.
    EXPECT_EQ(caps.boardType, 2);
    tStatus read;
    EXPECT_FLOAT_EQ(connection.GetFirmwareVersion(read), 1.0f);
}

TEST_F(ConnectionTest, AnswersThatNeverComeTimeOutOnTheFakeClock)
{
    struct Case {
        uint8_t silent;
        const char* what;
    };
    const Case cases[] = {{hi::kBoardType, "board type"}, {hi::kPlimCaps, "capabilities"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeBoard quiet;
        // The board sends nothing for this one request code and answers all others.
        quiet.silentFor = {c.silent};
        UseBoard(quiet);
        tStatus s;
        Open(0, s);
        connection.StartReader(s);
        // Counting yields from here leaves out those made by Open and StartReader, so only this
        // request's wait is measured.
        const uint64_t pausesBefore = clock->YieldCalls();
        if (c.silent == hi::kBoardType) {
            uint8_t type = 0;
            connection.QueryBoardType(type, s, true);
        } else {
            connection.ReadPlimCaps(s);
        }
        EXPECT_EQ(s.Code(), status::kTimeout);
        // The whole wait, 100 pauses of 20 ms, passed on the fake clock.
        EXPECT_EQ(clock->YieldCalls() - pausesBefore, 100u);
        // Disconnects so the next case can Open again with a different board.
        connection.Disconnect();
    }
}

TEST_F(ConnectionTest, SampleRateOutsideTheBoardsRangeIsRefusedWithoutSending)
{
    tStatus s;
    Open(0, s);
    connection.StartReader(s);
    connection.ReadPlimCaps(s);
    ASSERT_FALSE(s.HasError());
    // Requests sent so far; the refused rates below must add none.
    const size_t sent = script.Requests().size();
    // 51 is one above the board's maximum of 50 and 9 one below 10, the lowest rate accepted here.
    for (uint8_t rate : {uint8_t{51}, uint8_t{9}}) {
        tStatus r;
        connection.SetSampleRate(rate, r);
        EXPECT_EQ(r.Code(), status::kSampleRateRange) << int(rate);
    }
    EXPECT_EQ(script.Requests().size(), sent);
    tStatus ok;
    connection.SetSampleRate(10, ok);
    EXPECT_FALSE(ok.HasError());
    EXPECT_DOUBLE_EQ(connection.GetCurrentSampleRate(), 10.0);

    // With no connection, SetSampleRate does nothing and leaves the status clear, even for rate 0.
    tHISerialInterface idle(script.Factory());
    tStatus none;
    idle.SetSampleRate(0, none);
    EXPECT_EQ(none.Code(), 0);
}

TEST_F(ConnectionTest, EnablesOnlyKindsTheBoardHasAndOnlyBeforeStreaming)
{
    tStatus s;
    Open(0, s);
    tStatus noReader;
    // Before StartReader, enabling a kind is refused.
    connection.EnableDataKind(hi::kKindChannelStates, noReader);
    EXPECT_EQ(noReader.Code(), status::kCannotEnable);

    connection.StartReader(s);
    tDeviceCaps caps;
    connection.GetDeviceCaps(caps, s, true);
    connection.ReadPlimCaps(s);
    // Once the capabilities are read, each of these kind numbers is refused with kNoSuchKind.
    for (int32_t kind : {1, 4, 5, 6, 7, 8, 9, 258}) {
        tStatus k;
        connection.EnableDataKind(kind, k);
        EXPECT_EQ(k.Code(), status::kNoSuchKind) << kind;
    }
    connection.EnableDataKind(hi::kKindChannelStates, s);
    connection.StartStreaming(1, 16, s);
    ASSERT_FALSE(s.HasError()) << s.Code();
    tStatus late;
    // Once streaming has started, no further kind can be enabled.
    connection.EnableDataKind(hi::kKindSliders, late);
    EXPECT_EQ(late.Code(), status::kCannotEnable);

    // Disconnect ends streaming, and a full new Stream sequence then succeeds on the same object.
    connection.Disconnect();
    EXPECT_FALSE(connection.IsStreaming());
    tStatus again;
    Stream(again);
    EXPECT_FALSE(again.HasError()) << again.Code();
}

TEST_F(ConnectionTest, StreamsOnlyInAFormatTheBoardOffers)
{
    tStatus s;
    Open(0, s);
    connection.StartReader(s);
    tDeviceCaps caps;
    connection.GetDeviceCaps(caps, s, true);
    connection.ReadPlimCaps(s);
    connection.EnableDataKind(hi::kKindChannelStates, s);
    ASSERT_FALSE(s.HasError());
    // Requests so far; the refused formats must send nothing.
    const size_t sent = script.Requests().size();
    struct Case {
        int32_t count, width;
    };
    // Counts and widths that are refused with one enabled kind; (1, 16) and (1, 32) are accepted
    // elsewhere in these tests.
    for (Case c : {Case{4, 32}, Case{2, 16}, Case{3, 16}, Case{1, 48}, Case{1, 0}}) {
        tStatus f;
        connection.StartStreaming(c.count, c.width, f);
        EXPECT_EQ(f.Code(), status::kUnsupportedFormat) << c.count << "/" << c.width;
    }
    EXPECT_EQ(script.Requests().size(), sent);
    EXPECT_FALSE(connection.IsStreaming());
    connection.StartStreaming(1, 32, s);
    EXPECT_FALSE(s.HasError());
    // Format 1/32 gives byte 0x80, and 0x28 + 0x02 + 0x80 = 0xAA.
    EXPECT_EQ(script.Requests().back(), (Bytes{0x28, 0x02, 0x80, 0xAA}));
}

TEST_F(ConnectionTest, ABodyThatNeverCompletesStopsTheReaderUntilItIsStartedAgain)
{
    tStatus s;
    Stream(s);
    ASSERT_FALSE(s.HasError());
    // The reads counted from here include the header read and each retry at the body.
    const uint64_t readsBefore = script.ReadCalls();
    script.Feed({0x28, 0x22, 0x02}); // announces 34 bytes, brings one
    ASSERT_TRUE(WaitReaderStopped(connection));
    tStatus link;
    EXPECT_EQ(connection.IsReaderRunning(link), 0);
    // The link reports kTimeout once the body reads keep coming up short.
    EXPECT_EQ(link.Code(), status::kTimeout);
    EXPECT_GE(script.ReadCalls() - readsBefore, 1001u); // the header, then 1000 tries at the body

    tStatus restart;
    // StartReader clears the stored link error, so the running check that follows reports none.
    connection.StartReader(restart);
    EXPECT_FALSE(restart.HasError());
    tStatus cleared;
    EXPECT_EQ(connection.IsReaderRunning(cleared), 1);
    EXPECT_FALSE(cleared.HasError());
    // Streaming stayed on, so a new frame is filed without repeating the setup.
    script.Feed(SliderFrame(90, 100));
    ASSERT_TRUE(script.WaitDrained());
    std::vector<uint16_t> wheel;
    tStatus read;
    ASSERT_TRUE(connection.GetSliderSamples(0, wheel, 1, read));
    EXPECT_THAT(wheel, ElementsAre(90));
}

TEST_F(ConnectionTest, FramesThatLeaveAnErrorStopTheReader)
{
    struct Case {
        const char* what;
        Bytes bytes;
        int32_t code;
    };
    // Flipping the lowest bit of the last byte keeps the frame complete but makes its checksum
    // wrong.
    Bytes badSum = SliderFrame(1, 2);
    badSum.back() ^= 0x01;
    // The oversized header 0x28 0x41 parses to code 0x28 and length 0x41 = 65, one more than the
    // 64-byte limit set below.
    const Case cases[] = {
        {"wrong checksum", badSum, status::kChecksum},
        // 16 states for a board with 32 enabled channels
        {"wrong length", StatesFrame(std::vector<uint8_t>(16, 0)), status::kBadLength},
        {"unknown code", ResponseFrame(0x70, {0x01}), status::kUnhandled},
        // a header whose body would not fit the 64-byte receive buffer
        {"oversized", Bytes{0x28, 0x41, 0x03}, status::kBadLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before each Stream so that the connection made there gets the 64-byte limit.
        script.SetMaxBufferLength(64);
        tStatus s;
        Stream(s);
        ASSERT_FALSE(s.HasError()) << s.Code();
        script.Feed(c.bytes);
        ASSERT_TRUE(WaitReaderStopped(connection));
        tStatus link;
        connection.IsReaderRunning(link);
        EXPECT_EQ(link.Code(), c.code);
        // The next request reports the receive side's error.
        tStatus next;
        uint8_t type = 0;
        connection.QueryBoardType(type, next, true);
        EXPECT_EQ(next.Code(), c.code);
        // Disconnects so the next case's Stream starts unconnected.
        connection.Disconnect();
    }
}

TEST_F(ConnectionTest, AReadFailureStopsTheReaderAndLeavesTheConnectionOpen)
{
    tStatus s;
    Stream(s);
    ASSERT_FALSE(s.HasError());
    script.SetReadCode(status::kReadFailed);
    ASSERT_TRUE(WaitReaderStopped(connection));
    tStatus link;
    EXPECT_EQ(connection.IsReaderRunning(link), 0);
    EXPECT_EQ(link.Code(), status::kReadFailed);
    // The read failure stops only the reader; the transport stays connected.
    EXPECT_EQ(connection.IsConnected(), 1);
    connection.Disconnect();
    EXPECT_EQ(connection.IsConnected(), 0);
}

TEST_F(ConnectionTest, ABoardThatRefusesARequestStopsTheReaderWithItsError)
{
    FakeBoard refusing;
    // The board's acknowledgements carry verdict 5, and a positive verdict counts as an error.
    refusing.verdict = 5;
    UseBoard(refusing);
    tStatus s;
    Open(0, s);
    connection.StartReader(s);
    connection.ReadPlimCaps(s);
    EXPECT_TRUE(s.HasError()); // the records it waited for never came
    ASSERT_TRUE(WaitReaderStopped(connection));
    tStatus link;
    connection.IsReaderRunning(link);
    // The verdict itself becomes the link's error code.
    EXPECT_EQ(link.Code(), 5);
    tStatus next;
    uint8_t type = 0;
    connection.QueryBoardType(type, next, true);
    EXPECT_EQ(next.Code(), 5);
}

TEST_F(ConnectionTest, ARequestThatDoesNotGoOutWholeIsNotWaitedFor)
{
    tStatus s;
    Open(0, s);
    connection.StartReader(s);
    // Each write now sends a single byte, so no request goes out whole.
    script.SetWriteLimit(1);
    const uint64_t pausesBefore = clock->YieldCalls();
    tDeviceCaps caps;
    tStatus info;
    connection.GetDeviceCaps(caps, info, true);
    EXPECT_EQ(info.Code(), status::kTimeout);
    tStatus ack;
    connection.ReadPlimCaps(ack);
    EXPECT_EQ(ack.Code(), status::kTimeout);
    // Neither waited for an answer.
    EXPECT_EQ(clock->YieldCalls(), pausesBefore);
    EXPECT_EQ(connection.IsConnected(), 1);

    // Only the board-type query gives up the whole connection.
    tStatus type;
    uint8_t boardType = 0;
    connection.QueryBoardType(boardType, type, true);
    EXPECT_EQ(type.Code(), status::kTimeout);
    // Only QueryBoardType disconnects after a short write.
    EXPECT_EQ(connection.IsConnected(), 0);
}

TEST_F(ConnectionTest, ATransportThatRefusesTheReadersTimeoutsStopsItAtOnce)
{
    tStatus s;
    Open(0, s);
    // The transport rejects every SetTimeouts call, including the 5 ms one the reader makes first.
    script.SetTimeoutsCode(status::kLineConfig);
    connection.StartReader(s);
    EXPECT_FALSE(s.HasError()); // the start itself went through (twice)
    ASSERT_TRUE(WaitReaderStopped(connection));
    tStatus link;
    EXPECT_EQ(connection.IsReaderRunning(link), 0);
    // The SetTimeouts code becomes the link error.
    EXPECT_EQ(link.Code(), status::kLineConfig);
}

TEST_F(ConnectionTest, OperationsThatNeedATransportSayItIsNotOpen)
{
    tStatus start;
    connection.StartReader(start);
    EXPECT_EQ(start.Code(), status::kNotOpen);
    tStatus caps;
    connection.ReadPlimCaps(caps);
    EXPECT_EQ(caps.Code(), status::kNotOpen);
    tStatus type;
    uint8_t boardType = 9;
    connection.QueryBoardType(boardType, type, false);
    EXPECT_EQ(type.Code(), status::kNotOpen);
    // The output value is left untouched when the call fails.
    EXPECT_EQ(boardType, 9);
    tStatus stream;
    connection.StartStreaming(1, 16, stream);
    EXPECT_EQ(stream.Code(), 0); // nothing happens without a transport
    EXPECT_EQ(connection.GetMaxBufferLength(), 0);

    connection.Disconnect();
    EXPECT_EQ(connection.IsConnected(), 0);
    tStatus link;
    EXPECT_EQ(connection.IsReaderRunning(link), 0);
    // None of these calls created or touched a transport.
    EXPECT_TRUE(script.Calls().empty());
}

TEST_F(ConnectionTest, AStatusHoldingAnErrorLeavesEverythingAlone)
{
    tStatus failed;
    // A status that already holds an error makes each call below return without acting.
    failed.SetCode(status::kWriteFailed);
    connection.SetHistoryDepth(1);
    connection.SetDeviceList(&names, failed);
    // -1, and no enumeration takes place.
    EXPECT_EQ(connection.RefreshDevices(failed), -1);
    connection.Connect(0, failed);
    connection.StartReader(failed);
    EXPECT_EQ(failed.Code(), status::kWriteFailed);
    EXPECT_TRUE(script.Calls().empty());
    EXPECT_EQ(connection.IsConnected(), 0);
}

TEST(ConnectionNames, SerialPortsAreDevicePathsEverythingElseAnAdapter)
{
    // Judged by these cases, names beginning with '/' are serial ports and each other name here,
    // the empty one included, is an adapter.
    EXPECT_TRUE(connection_names::IsSerialPortName(L"/dev/ttyUSB0"));
    EXPECT_TRUE(connection_names::IsSerialPortName(L"/dev/pts/7"));
    EXPECT_TRUE(connection_names::IsSerialPortName(L"/dev/serial/by-id/usb-Maker_Board_0001-if00-port0"));
    EXPECT_TRUE(connection_names::IsSerialPortName(L"/run/user/1000/board-line"));
    EXPECT_FALSE(connection_names::IsSerialPortName(L"A1"));
    EXPECT_FALSE(connection_names::IsSerialPortName(L"COM3"));
    EXPECT_FALSE(connection_names::IsSerialPortName(L"dev/ttyS0"));
    EXPECT_FALSE(connection_names::IsSerialPortName(L""));
}

} // namespace
