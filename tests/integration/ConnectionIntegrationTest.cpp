// The connection against the board emulator on a pseudo-terminal, with real
// threads and the real transports: reached as a virtual adapter and as a
// serial port.

#include "hi/HISerialInterface.h"
#include "hi/Protocol.h"
#include "link/SerialDevicePaths.h"
#include "link/VirtualAdapters.h"
#include "sys/Clock.h"
#include "tests/integration/EngineTestBoard.h"
#include "tests/support/BoardsimTestHelpers.h"
#include "tests/support/PtyPair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <termios.h>
#include <thread>

namespace {

using boardsim::tBoardIdentity;

using engine_test::RouteName;
using engine_test::tRoute;
using engine_test::WaitUntil;
using tEmulatedBoard = engine_test::tTestBoard;

// Each test builds its emulated board on the route GetParam gives, then drives the connection
// itself; folder is declared first, so it exists before the constructor body points the virtual
// adapters into it and is destroyed after connection.
class ConnectionOnTheEmulator : public ::testing::TestWithParam<tRoute> {
protected:
    ConnectionOnTheEmulator() { virtual_adapters::SetDirectory(folder.Path() + "/adapters"); }
    // Disconnect runs before the directory is cleared and before the members, the folder among
    // them, are destroyed.
    ~ConnectionOnTheEmulator() override
    {
        connection.Disconnect();
        virtual_adapters::SetDirectory("");
    }

    std::unique_ptr<tEmulatedBoard> MakeBoard(const tBoardIdentity& identity = {},
                                              const std::string& serial = "SIM0001")
    {
        // The route comes from the test's parameter; serial defaults to SIM0001, and a second
        // board in one test passes its own.
        return std::make_unique<tEmulatedBoard>(identity, GetParam(), serial);
    }

    // The engine's connection sequence up to its checks of the board; the
    // device list lives only for this call, as the engine's does.
    void Open(const std::wstring& name, tStatus& s)
    {
        // Closes whatever an earlier call left open, so Open can be called again in a loop.
        connection.Disconnect();
        connection.SetHistoryDepth(1);
        std::vector<std::wstring> list;
        connection.SetDeviceList(&list, s);
        connection.RefreshDevices(s);
        if (s.HasError())
            return;
        // The list is replaced by the names RefreshDevices found, and the board's position in it
        // is the index Connect takes.
        list = connection.DeviceNames();
        const auto found = std::find(list.begin(), list.end(), name);
        if (found == list.end()) {
            ADD_FAILURE() << "the device list lacks the board";
            // Sets an error so the caller's ASSERT on s stops the test here.
            s.SetCode(status::kBadIndex);
            return;
        }
        // Connect, start the reader, then read the device and board caps, all through the same
        // status.
        connection.Connect(static_cast<int32_t>(found - list.begin()), s);
        connection.StartReader(s);
        connection.GetDeviceCaps(deviceCaps, s, true);
        connection.ReadPlimCaps(s);
    }

    // ... and the rest of it, for a board the engine accepts.
    void Stream(const std::wstring& name, tStatus& s)
    {
        Open(name, s);
        // Asks for channel states and sliders, sets the highest rate the board offers (200 with
        // the default emulator, as the first test checks) and starts streaming.
        connection.EnableDataKind(hi::kKindChannelStates, s);
        connection.EnableDataKind(hi::kKindSliders, s);
        uint8_t minRate = 0, maxRate = 0;
        connection.GetSampleRateRange(minRate, maxRate, s);
        connection.SetSampleRate(maxRate, s);
        connection.StartStreaming(1, 16, s);
    }

    int32_t ChannelState(unsigned channel)
    {
        // 32 slots for the 32 channels; returns -1 when the read fails or the channel has no
        // sample yet, else the last value the call gave.
        std::vector<std::vector<int32_t>> states(32);
        tStatus s;
        if (!connection.GetChannelStates(states, s) || states[channel].empty())
            return -1;
        return states[channel].back();
    }

    int32_t SliderValue(uint8_t slider)
    {
        std::vector<uint16_t> out;
        tStatus s;
        // Asks for one sample of the slider and returns the last one given, or -1 when the call
        // fails.
        return connection.GetSliderSamples(slider, out, 1, s) ? out.back() : -1;
    }

    // IsReaderRunning reports 0 once the reader has stopped and leaves the reader's status in
    // link.
    bool ReaderStopped(tStatus& link) { return connection.IsReaderRunning(link) == 0; }

    // Data frames of the lowest kind decoded so far: each moves the rate clock on one period.
    int64_t FramesDecoded()
    {
        // The lock keeps clock and rate read as one pair; a clock of 0.5 at 200 per second rounds
        // to 100 frames.
        std::lock_guard<std::recursive_mutex> g(connection.CapsLock());
        return std::llround(connection.clock * connection.GetCurrentSampleRate());
    }

    boardsim_test::tTempFolder folder;
    tDeviceCaps deviceCaps;
    tHISerialInterface connection;
};

TEST_P(ConnectionOnTheEmulator, RunsTheWholeSequenceAndStreamsTheBoardsInputs)
{
    auto emulated = MakeBoard();
    tStatus s;
    Stream(emulated->Name(), s);
    ASSERT_FALSE(s.HasError()) << s.Code();
    EXPECT_TRUE(connection.IsStreaming());
    EXPECT_EQ(connection.IsConnected(), 1);

    tStatus read;
    // Major plus minor over 100, so 1 and 10 give 1.10, the same value GetFirmwareVersion reports.
    EXPECT_FLOAT_EQ(deviceCaps.firmwareMajor + deviceCaps.firmwareMinor / 100.0f, 1.10f);
    EXPECT_FLOAT_EQ(connection.GetFirmwareVersion(read), 1.10f);
    EXPECT_EQ(connection.GetBoardType(read), 2);
    EXPECT_EQ(connection.GetChannelCount(read), 32);
    EXPECT_EQ(connection.GetSliderCount(read), 2);
    EXPECT_DOUBLE_EQ(connection.GetCurrentSampleRate(), 200.0);
    EXPECT_TRUE(emulated->Board().IsStreaming());
    EXPECT_EQ(emulated->Board().SampleRate(), 200);

    auto& board = emulated->Board();
    // Waits for a real 0 on channel 7 first, since -1 means no sample yet, so the 1 that follows
    // can only come from the touch.
    ASSERT_TRUE(WaitUntil([&] { return ChannelState(7) == 0; }));
    board.SetTouch(7, true);
    board.SetWheel(123);
    board.SetSlider(400);
    EXPECT_TRUE(WaitUntil([&] { return ChannelState(7) == 1; }));
    // The wheel shows up as slider 0 and the slider as slider 1.
    EXPECT_TRUE(WaitUntil([&] { return SliderValue(0) == 123 && SliderValue(1) == 400; }));
    // An untouched neighbour stays 0.
    EXPECT_EQ(ChannelState(8), 0);
    board.SetTouch(7, false);
    EXPECT_TRUE(WaitUntil([&] { return ChannelState(7) == 0; }));

    tStatus link;
    EXPECT_FALSE(ReaderStopped(link));
    EXPECT_FALSE(link.HasError());
    connection.Disconnect();
    EXPECT_EQ(connection.IsConnected(), 0);
}

// The board's bytes reach the host the way a real line hands them over: one
// at a time at 230400 bits per second, or in packets of a USB bridge with
// pauses between them. The board waits while the line is busy.
class tTricklingLine : public boardsim::iBoardEndpoint {
public:
    // Whole passes writes straight through; BytesAtLineRate writes one byte then waits 43 µs;
    // UsbPackets writes 1 to 64 bytes then waits 0 to 4000 µs.
    enum class tPace { Whole, BytesAtLineRate, UsbPackets };

    explicit tTricklingLine(boardsim::iBoardEndpoint& line) : line_(line) {}
    void SetPace(tPace pace) { pace_ = pace; }

    void Wait(uint32_t ms) override { line_.Wait(ms); }
    size_t Read(uint8_t* data, size_t capacity) override { return line_.Read(data, capacity); }
    bool PeerPresent() override { return line_.PeerPresent(); }
    void Wake() override { line_.Wake(); }
    size_t Write(const uint8_t* data, size_t count) override
    {
        // The pace is read once per call, so SetPace takes effect from the next write on.
        const tPace pace = pace_.load();
        if (pace == tPace::Whole)
            return line_.Write(data, count);
        size_t done = 0;
        while (done < count) {
            size_t piece = 1;
            // Ten bits at 230400 per second last about 43.4 µs.
            auto gap = std::chrono::microseconds(43); // ten bits at 230400
            if (pace == tPace::UsbPackets) {
                piece = std::uniform_int_distribution<size_t>(1, 64)(random_);
                gap = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random_));
            }
            // The last piece is cut to what is left: 10 bytes left and a draw of 64 sends 10.
            piece = std::min(piece, count - done);
            const size_t took = line_.Write(data + done, piece);
            done += took;
            // A short write from the line ends the loop, and the caller sees the shorter count.
            if (took < piece)
                break;
            // The gap follows every piece, the last one included.
            std::this_thread::sleep_for(gap);
        }
        return done;
    }

private:
    boardsim::iBoardEndpoint& line_;
    std::atomic<tPace> pace_{tPace::Whole};
    // A fixed seed gives the same pieces and gaps on every run.
    std::mt19937 random_{12};
};

TEST_P(ConnectionOnTheEmulator, FramesThatTrickleInStillDecodeEveryOne)
{
    // Declared before the board, so it outlives the board that writes through it; the board's
    // factory wraps its line in it.
    std::unique_ptr<tTricklingLine> trickling;
    tEmulatedBoard emulated(
        {}, GetParam(), "SIM0001", true, "", [&](boardsim::iBoardEndpoint & line) -> auto& {
            trickling = std::make_unique<tTricklingLine>(line);
            return *trickling;
        });
    tStatus s;
    Stream(emulated.Name(), s);
    ASSERT_FALSE(s.HasError()) << s.Code();
    // The first decoded frame shows streaming has begun before any pace is changed.
    ASSERT_TRUE(WaitUntil([&] { return FramesDecoded() > 0; }));

    struct Case {
        const char* what;
        tTricklingLine::tPace pace;
    };
    const Case cases[] = {
        {"byte by byte at the line rate", tTricklingLine::tPace::BytesAtLineRate},
        {"in packets of 1 to 64 bytes with gaps up to 4 ms", tTricklingLine::tPace::UsbPackets},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trickling->SetPace(c.pace);
        const int64_t before = FramesDecoded();
        // A frame given up would stop the reader with 259, and nothing here
        // restarts it: the count would stall.
        EXPECT_TRUE(WaitUntil([&] { return FramesDecoded() >= before + 100; }, 30000))
            << FramesDecoded() - before << " frames decoded";
        tStatus link;
        EXPECT_FALSE(ReaderStopped(link));
        EXPECT_EQ(link.Code(), 0);
    }
    // Back to whole writes so the board's last writes before teardown do not sleep.
    trickling->SetPace(tTricklingLine::tPace::Whole);
}

// Open stops short of the engine's checks, so a board of another shape still connects and reports
// its own type and counts.
TEST_P(ConnectionOnTheEmulator, ShowsABoardTheEngineWouldRefuse)
{
    struct Case {
        const char* what;
        tBoardIdentity identity;
        uint8_t type, channels, sliders;
    };
    tBoardIdentity otherType;
    otherType.boardType = 3;
    tBoardIdentity fewerChannels;
    fewerChannels.channelCount = 31;
    tBoardIdentity moreSliders;
    moreSliders.sliderCount = 3;
    // A third slider needs its own pair of members.
    moreSliders.sliderMembers = {{12, 13}, {14, 15}, {16, 17}};
    const Case cases[] = {
        {"another type", otherType, 3, 32, 2},
        {"31 channels", fewerChannels, 2, 31, 2},
        {"3 sliders", moreSliders, 2, 32, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto emulated = MakeBoard(c.identity);
        tStatus s;
        Open(emulated->Name(), s);
        ASSERT_FALSE(s.HasError()) << s.Code();
        tStatus read;
        EXPECT_EQ(deviceCaps.boardType, c.type);
        EXPECT_EQ(connection.GetBoardType(read), c.type);
        EXPECT_EQ(connection.GetChannelCount(read), c.channels);
        EXPECT_EQ(connection.GetSliderCount(read), c.sliders);
        connection.Disconnect();
        EXPECT_EQ(connection.IsConnected(), 0);
    }
}

TEST_P(ConnectionOnTheEmulator, AFirmwareThatAcknowledgesRequestZeroIsVersionOne)
{
    tBoardIdentity old;
    // This board acknowledges request 0 instead of answering it; the connection then reads
    // firmware 1.00 and still finds board type 2.
    old.acknowledgesDeviceInfo = true;
    auto emulated = MakeBoard(old);
    tStatus s;
    Open(emulated->Name(), s);
    ASSERT_FALSE(s.HasError()) << s.Code();
    EXPECT_EQ(deviceCaps.firmwareMajor, 1);
    EXPECT_EQ(deviceCaps.firmwareMinor, 0);
    tStatus read;
    EXPECT_FLOAT_EQ(connection.GetFirmwareVersion(read), 1.00f);
    EXPECT_EQ(connection.GetBoardType(read), 2);
}

TEST_P(ConnectionOnTheEmulator, AWrongChecksumStopsTheReaderAndARestartGoesOn)
{
    auto emulated = MakeBoard();
    tStatus s;
    Stream(emulated->Name(), s);
    ASSERT_FALSE(s.HasError()) << s.Code();
    auto& board = emulated->Board();

    board.InjectFault({boardsim::tFaultKind::WrongChecksum, hi::kDataFrame, 1, 0});
    tStatus link;
    ASSERT_TRUE(WaitUntil([&] { return ReaderStopped(link); }));
    // The reader stops with kChecksum while the connection stays open.
    EXPECT_EQ(link.Code(), status::kChecksum);
    EXPECT_EQ(connection.IsConnected(), 1);

    // As the engine's next pass does.
    tStatus restart;
    connection.StartReader(restart);
    ASSERT_FALSE(restart.HasError()) << restart.Code();
    tStatus running;
    EXPECT_EQ(connection.IsReaderRunning(running), 1);
    // Channel 11 and slider 1 changing afterwards shows frames decode again after the restart.
    board.SetTouch(11, true);
    board.SetSlider(222);
    EXPECT_TRUE(WaitUntil([&] { return ChannelState(11) == 1 && SliderValue(1) == 222; }));
    tStatus after;
    EXPECT_FALSE(ReaderStopped(after));
    EXPECT_FALSE(after.HasError());
}

TEST_P(ConnectionOnTheEmulator, ABoardThatVanishesMidStreamLeavesAConnectionThatCanBeRenewed)
{
    auto emulated = MakeBoard();
    tStatus s;
    Stream(emulated->Name(), s);
    ASSERT_FALSE(s.HasError()) << s.Code();
    ASSERT_TRUE(WaitUntil([&] { return ChannelState(0) == 0; }));

    emulated->Vanish();
    tStatus link;
    ASSERT_TRUE(WaitUntil([&] { return ReaderStopped(link); }));
    EXPECT_TRUE(link.HasError());
    // The engine keeps restarting a stopped reader while the transport says it is open.
    for (int pass = 0; pass < 3 && connection.IsConnected(); ++pass) {
        tStatus restart;
        connection.StartReader(restart);
    }
    tStatus request;
    uint8_t type = 0;
    // With the board gone, a board-type query ends in an error.
    connection.QueryBoardType(type, request, true);
    EXPECT_TRUE(request.HasError());
    connection.Disconnect();
    EXPECT_EQ(connection.IsConnected(), 0);
    // The vanished board goes before a new one, under another serial, is made and streamed.
    emulated.reset();

    auto back = MakeBoard({}, "SIM0002");
    tStatus again;
    Stream(back->Name(), again);
    ASSERT_FALSE(again.HasError()) << again.Code();
    back->Board().SetTouch(3, true);
    EXPECT_TRUE(WaitUntil([&] { return ChannelState(3) == 1; }));
}

TEST_P(ConnectionOnTheEmulator, AHeaderWhoseBodyNeverComesDoesNotHoldUpDisconnect)
{
    auto emulated = MakeBoard();
    tStatus s;
    Open(emulated->Name(), s);
    ASSERT_FALSE(s.HasError()) << s.Code();

    // Only the header of the answer goes out; nothing follows it, so the
    // receive thread sits in the body's attempts (seconds of them on the adapter).
    emulated->Board().InjectFault({boardsim::tFaultKind::Truncate, hi::kBoardType, 1, 2});
    tStatus request;
    uint8_t type = 0;
    connection.QueryBoardType(type, request, true);
    EXPECT_TRUE(request.HasError());

    // Only Disconnect is timed, while the receive thread still waits for the body.
    const auto start = std::chrono::steady_clock::now();
    connection.Disconnect();
    const auto took = std::chrono::steady_clock::now() - start;
    // Generous for a loaded machine; the body's attempts alone last about 5 s.
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    EXPECT_EQ(connection.IsConnected(), 0);
}

// Every fixture test runs twice, once through the virtual adapter and once through the serial
// port, named by RouteName.
INSTANTIATE_TEST_SUITE_P(Routes, ConnectionOnTheEmulator,
                         ::testing::Values(tRoute::Adapter, tRoute::SerialPort), RouteName);

// Records the slave's line and what the board has received at the moment
// the reset pause begins, then lets the pause pass at once.
class tResetPauseProbe : public sys::iClock {
public:
    // A clock that never waits: TickCount starts at 1000 and each Sleep only adds its
    // milliseconds.
    explicit tResetPauseProbe(PtyPair& pty) : pty_(pty) {}
    uint32_t TickCount() override { return now_; }
    void Sleep(uint32_t ms) override
    {
        // The first sleep of 1000 ms or more is taken as the reset pause; it records the slave's
        // output speed, left at B0 if the attributes can't be read, and the bytes received so far,
        // while later long sleeps only move the clock.
        if (ms >= 1000 && !seen) {
            seen = true;
            termios t{};
            if (pty_.SlaveAttributes(&t))
                speedAtReset = cfgetospeed(&t);
            bytesAtReset = pty_.ReceiveAvailable();
        }
        now_ += ms;
    }
    void Yield() override {}

    bool seen = false;
    speed_t speedAtReset = B0;
    std::vector<uint8_t> bytesAtReset;

private:
    PtyPair& pty_;
    uint32_t now_ = 1000;
};

TEST(ConnectionOnASerialPort, SendsTheResetFrameAtTheBoardsSpeed)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    termios before{};
    ASSERT_TRUE(pty.SlaveAttributes(&before));
    ASSERT_NE(cfgetospeed(&before), B230400); // a fresh port runs at its driver's speed
    // Registering the slave's path lets RefreshDevices list it.
    RegisterSerialDevicePath(pty.SlavePath());

    tResetPauseProbe probe(pty);
    // The probe replaces the clock sys::SetClock serves, and the old one is kept to put back.
    sys::iClock* previous = sys::SetClock(&probe);
    tHISerialInterface connection;
    tStatus s;
    connection.SetHistoryDepth(1);
    // An empty device list; the slave is found among the names RefreshDevices reports.
    const std::vector<std::wstring> none;
    connection.SetDeviceList(&none, s);
    connection.RefreshDevices(s);
    const std::vector<std::wstring>& names = connection.DeviceNames();
    const std::wstring path(pty.SlavePath().begin(), pty.SlavePath().end());
    const auto found = std::find(names.begin(), names.end(), path);
    ASSERT_NE(found, names.end());
    connection.Connect(static_cast<int32_t>(found - names.begin()), s);
    EXPECT_FALSE(s.HasError()) << s.Code();
    connection.Disconnect();
    // The clock goes back and the path is unregistered before the probe's records are checked.
    sys::SetClock(previous);
    UnregisterSerialDevicePath(pty.SlavePath());

    ASSERT_TRUE(probe.seen);
    // The reset frame must be complete when the pause begins, with the line already at 230400.
    EXPECT_EQ(probe.bytesAtReset, (std::vector<uint8_t>{0x10, 0x01, 0x11}));
    EXPECT_EQ(probe.speedAtReset, static_cast<speed_t>(B230400));
}

} // namespace
