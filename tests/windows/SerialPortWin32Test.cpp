/*
 * Tests the Win32 serial port class against COM ports that the Wine test script maps to
 * pseudo-terminals bridged to loopback TCP. Most tests open the mapped port with OpenLine and
 * attach a tLinePeer, which acts as the far end of the line over a socket. Reads are polled:
 * ReadOnce calls Read once, and ReadUntilDone repeats that while the status is kPending.
 * tWaitInBackground runs WaitForBytes on its own thread and raises the shared StopSignal when
 * destroyed, so a test must Reset the signal before waiting again. The suite starts Winsock once
 * before any test and cleans it up after the last one.
 */
#include "link/SerialPort.h"
#include "link/SerialPortList.h"
#include "link/Status.h"
#include "sys/StopSignal.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// COM ports under Wine: scripts/wine-test.sh maps pseudo-terminals to COM
// ports through Wine's registry and bridges each pty's other end to a TCP
// port, named in MELODECK_WINE_COM ("<com number>:<tcp port>") and
// MELODECK_WINE_HANGUP_COM and MELODECK_WINE_WAIT_HANGUP_COM (ports whose peer
// closes the pty when we hang up, once each).

namespace {

using namespace std::chrono_literals;

// A COM number and the TCP port bridging its pty; both stay zero until ParseMapping fills them.
struct tMappedPort {
    uint32_t com = 0;
    uint16_t tcp = 0;
};

// Splits "<com>:<tcp>" at its first colon, so "7:40007" gives com 7 and tcp 40007. It returns
// false, leaving `port` untouched, when the variable is unset or has no colon; std::stoul throws
// on a part that is not a number.
bool ParseMapping(const char* variable, tMappedPort& port)
{
    const char* value = std::getenv(variable);
    if (!value)
        return false;
    const std::string s(value);
    const size_t colon = s.find(':');
    if (colon == std::string::npos)
        return false;
    port.com = static_cast<uint32_t>(std::stoul(s.substr(0, colon)));
    port.tcp = static_cast<uint16_t>(std::stoul(s.substr(colon + 1)));
    return true;
}

// The Linux side of the line, through the peer's TCP bridge.
class tLinePeer {
public:
    // Closing here keeps a test that returns early through a failed ASSERT from leaving the bridge
    // connected.
    ~tLinePeer() { Close(); }

    bool Connect(uint16_t tcp)
    {
        sock_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock_ == INVALID_SOCKET)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(tcp);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // TCP_NODELAY sends each byte a test writes at once instead of holding it back to coalesce
        // with later ones. Single-byte sends such as "\x41" depend on this. The setsockopt result
        // is not checked.
        BOOL on = TRUE;
        ::setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        return ::connect(sock_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }

    void Send(const std::string& bytes)
    {
        // A failed ASSERT here returns only from Send, not from the calling test, though the
        // failure is still recorded.
        ASSERT_EQ(::send(sock_, bytes.data(), static_cast<int>(bytes.size()), 0),
                  static_cast<int>(bytes.size()));
    }

    // Collects `count` bytes, or what arrived within `limit`.
    std::string Receive(size_t count, std::chrono::milliseconds limit = 5000ms)
    {
        std::string got;
        const auto end = std::chrono::steady_clock::now() + limit;
        // A 50 ms select lets the loop recheck the deadline even when nothing arrives. A select
        // timeout or error only loops again, and a recv of zero or less (peer closed, error) ends
        // it with what was gathered.
        while (got.size() < count && std::chrono::steady_clock::now() < end) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(sock_, &set);
            timeval tv{0, 50000};
            if (::select(0, &set, nullptr, nullptr, &tv) <= 0)
                continue;
            char buf[256];
            // Asks for no more than the bytes still missing, at most 256 per call, so bytes beyond
            // `count` stay in the socket.
            const int n = ::recv(sock_, buf, static_cast<int>(std::min(sizeof buf, count - got.size())), 0);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

    void Close()
    {
        // Close can be called more than once: resetting to INVALID_SOCKET makes a later Close, or
        // the destructor, do nothing.
        if (sock_ != INVALID_SOCKET) {
            ::closesocket(sock_);
            sock_ = INVALID_SOCKET;
        }
    }

private:
    SOCKET sock_ = INVALID_SOCKET;
};

struct tReadResult {
    int32_t code = 0;
    uint16_t received = 0;
};

tReadResult ReadOnce(tCommunicationSerialPort& port, uint8_t* buffer, uint32_t count)
{
    tStatus st;
    tReadResult r;
    // Preset to 0xFFFF, so a Read that never sets the count fails the `received == 0` checks
    // instead of passing by chance.
    r.received = 0xFFFF;
    port.Read(buffer, count, &r.received, st);
    r.code = st.Code();
    return r;
}

// Polls Read the way the receive loop does until it stops reporting -259.
tReadResult ReadUntilDone(tCommunicationSerialPort& port, uint8_t* buffer, uint32_t count,
                          std::chrono::milliseconds limit = 5000ms)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    tReadResult r;
    // Returns the first result that is not pending. When the time runs out it returns the last
    // pending result, so callers see kPending rather than a success.
    do {
        r = ReadOnce(port, buffer, count);
        if (r.code != status::kPending)
            return r;
        std::this_thread::sleep_for(2ms);
    } while (std::chrono::steady_clock::now() < end);
    return r;
}

// The line settings used for the board at 230400 baud, passed as they stand by OpenLine and the
// line-rate test.
constexpr _UART_CONFIG kBoardLine{230400, 0, 0, 8, 0};

// The receive thread's wait for bytes, on a thread of its own: a wait that
// never ends fails the test rather than hanging it, since the stop is raised
// on the way out.
class tWaitInBackground {
public:
    // thread_ is declared last, so stop_, ended_ and result_ are set up before the thread starts
    // and writes them.
    tWaitInBackground(tCommunicationSerialPort& port, sys::StopSignal& stop)
        : stop_(stop), thread_([this, &port, &stop] {
              result_ = port.WaitForBytes(stop);
              ended_ = true;
          })
    {
    }
    ~tWaitInBackground()
    {
        // Raise before join: a wait that neither bytes nor the stop would end would otherwise
        // block the join for ever.
        stop_.Raise();
        thread_.join();
    }
    // Polls every millisecond. A false answer does not stop the wait; it goes on until bytes
    // arrive or the destructor raises the stop.
    bool EndsWithin(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!ended_.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return ended_.load();
    }
    bool Result() const { return result_.load(); }

private:
    sys::StopSignal& stop_;
    std::atomic<bool> ended_{false};
    std::atomic<bool> result_{false};
    std::thread thread_;
};

class SerialPortWin32 : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Winsock must be started before any socket call in tLinePeer; the WSAStartup result is
        // not checked.
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    static void TearDownTestSuite() { ::WSACleanup(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body.
        ASSERT_TRUE(ParseMapping("MELODECK_WINE_COM", line_))
            << "MELODECK_WINE_COM is not set: run these tests through scripts/wine-test.sh";
    }

    // Opens the mapped port as the connection does, with the peer attached.
    void OpenLine(tCommunicationSerialPort& port, tLinePeer& peer, const tMappedPort& line)
    {
        // The peer connects before the port opens. One tStatus serves all four calls and is
        // checked once at the end, and Purge drops anything already gathered.
        ASSERT_TRUE(peer.Connect(line.tcp));
        tStatus st;
        port.Open(line.com, st);
        port.SetLineConfig(kBoardLine, st);
        port.SetTimeouts(5, 100, st);
        port.Purge(st);
        ASSERT_EQ(st.Code(), status::kNone);
    }

    tMappedPort line_;
};

TEST_F(SerialPortWin32, OpensTheMappedPortAndRefusesAMissingOne)
{
    tCommunicationSerialPort port;
    tStatus st;
    port.Open(line_.com, st);
    EXPECT_EQ(st.Code(), status::kNone);
    EXPECT_EQ(port.IsOpen(st), 1);

    tCommunicationSerialPort missing;
    tStatus missingStatus;
    // Port 199 is taken to be absent from the mapping, so opening it must fail.
    missing.Open(199, missingStatus);
    EXPECT_EQ(missingStatus.Code(), status::kNotOpen);
    tStatus isOpenStatus;
    EXPECT_EQ(missing.IsOpen(isOpenStatus), 0);
    EXPECT_EQ(isOpenStatus.Code(), status::kNotOpen);

    tStatus closeStatus;
    port.Close(closeStatus);
    tStatus afterClose;
    EXPECT_EQ(port.IsOpen(afterClose), 0);
    EXPECT_EQ(afterClose.Code(), status::kNotOpen);
}

TEST_F(SerialPortWin32, AcceptsTheBoardsLineRate)
{
    tCommunicationSerialPort port;
    tStatus st;
    port.Open(line_.com, st);
    port.SetLineConfig(kBoardLine, st);
    EXPECT_EQ(st.Code(), status::kNone);
    // Reconfiguring an open port to a different rate must also succeed.
    port.SetLineConfig(_UART_CONFIG{9600, 0, 0, 8, 0}, st);
    EXPECT_EQ(st.Code(), status::kNone);
    port.SetTimeouts(5, 100, st);
    EXPECT_EQ(st.Code(), status::kNone);
}

TEST_F(SerialPortWin32, SettingsOnAClosedPortAreRefused)
{
    tCommunicationSerialPort port;
    tStatus timeouts;
    port.SetTimeouts(5, 100, timeouts);
    // A closed port answers kLineConfig here, not kNotOpen.
    EXPECT_EQ(timeouts.Code(), status::kLineConfig);
    tStatus line;
    port.SetLineConfig(_UART_CONFIG{9600, 0, 0, 8, 0}, line);
    EXPECT_EQ(line.Code(), status::kLineConfig);
}

TEST_F(SerialPortWin32, ReadCompletesOverSeveralCallsWithBytesInPlace)
{
    tCommunicationSerialPort port;
    tLinePeer peer;
    OpenLine(port, peer, line_);

    // Filled with 0xEE so the test can tell which bytes the read wrote.
    uint8_t buffer[2] = {0xEE, 0xEE};
    tReadResult r = ReadOnce(port, buffer, 2);
    EXPECT_EQ(r.code, status::kPending);
    EXPECT_EQ(r.received, 0);

    // About 200 ms of polls (50 × 4 ms) show that a read of two never completes on one byte.
    peer.Send("\x41");
    // The first byte alone never completes the read, however often it is polled.
    for (int i = 0; i < 50; ++i) {
        r = ReadOnce(port, buffer, 2);
        ASSERT_EQ(r.code, status::kPending) << "call " << i;
        ASSERT_EQ(r.received, 0);
        std::this_thread::sleep_for(4ms);
    }
    peer.Send("\x42");
    r = ReadUntilDone(port, buffer, 2);
    EXPECT_EQ(r.code, status::kNone);
    EXPECT_EQ(r.received, 2);
    EXPECT_EQ(buffer[0], 0x41);
    EXPECT_EQ(buffer[1], 0x42);
}

TEST_F(SerialPortWin32, ReadTimeOutsWithoutDataAreOnlyPending)
{
    tCommunicationSerialPort port;
    tLinePeer peer;
    OpenLine(port, peer, line_);

    // Each ReadFile times out after a few milliseconds with nothing; that is
    // no failure, only a read still to be completed.
    uint8_t buffer[8];
    const auto end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < end) {
        const tReadResult r = ReadOnce(port, buffer, sizeof buffer);
        ASSERT_EQ(r.code, status::kPending);
        ASSERT_EQ(r.received, 0);
        std::this_thread::sleep_for(3ms);
    }
    peer.Send("12345678");
    const tReadResult r = ReadUntilDone(port, buffer, sizeof buffer);
    EXPECT_EQ(r.code, status::kNone);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof buffer), "12345678");
}

TEST_F(SerialPortWin32, WritesReachThePeerInOrder)
{
    tCommunicationSerialPort port;
    tLinePeer peer;
    OpenLine(port, peer, line_);

    std::string frame;
    // Values 0, 7, … 245 are all distinct and below 256, so any lost, repeated or reordered byte
    // changes the string compared below.
    for (int i = 0; i < 36; ++i)
        frame.push_back(static_cast<char>(i * 7));
    for (int round = 0; round < 3; ++round) {
        tStatus st;
        uint32_t written = 0;
        port.Write(reinterpret_cast<const uint8_t*>(frame.data()), static_cast<uint32_t>(frame.size()),
                   &written, st);
        EXPECT_EQ(st.Code(), status::kNone);
        EXPECT_EQ(written, frame.size());
    }
    EXPECT_EQ(peer.Receive(3 * frame.size()), frame + frame + frame);

    tStatus reset;
    uint32_t unused = 0;
    // A null buffer is refused with kMissingArgument before anything is written.
    port.Write(nullptr, 3, &unused, reset);
    EXPECT_EQ(reset.Code(), status::kMissingArgument);
}

TEST_F(SerialPortWin32, PurgeAfterHalfAReadStartsAFreshRead)
{
    tCommunicationSerialPort port;
    tLinePeer peer;
    OpenLine(port, peer, line_);

    uint8_t buffer[4] = {};
    // The read of four gathers "AB" and stays pending. After Purge it must return "WXYZ", not
    // "ABWX".
    peer.Send("AB");
    // Let the two bytes be gathered toward the read of four.
    const auto end = std::chrono::steady_clock::now() + 300ms;
    while (std::chrono::steady_clock::now() < end) {
        ASSERT_EQ(ReadOnce(port, buffer, 4).code, status::kPending);
        std::this_thread::sleep_for(3ms);
    }
    tStatus purge;
    port.Purge(purge);
    peer.Send("WXYZ");
    const tReadResult r = ReadUntilDone(port, buffer, 4);
    EXPECT_EQ(r.code, status::kNone);
    EXPECT_EQ(r.received, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "WXYZ");
}

TEST_F(SerialPortWin32, EnumerationListsTheMappedPortWhileItIsFree)
{
    const std::wstring name = L"COM" + std::to_wstring(line_.com);
    tCommunicationSerialPort lister;
    std::vector<std::wstring> names;
    tStatus st;
    lister.EnumerateDevices(names, st);
    EXPECT_EQ(st.Code(), status::kNone);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
    // Ordered by the number after "COM", so COM9 must come before COM10. Every listed name is
    // assumed to start with those three letters.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return std::stoul(a.substr(3)) < std::stoul(b.substr(3));
    }));
    // Listing leaves nothing open: the port still opens.
    tCommunicationSerialPort port;
    port.Open(line_.com, st);
    EXPECT_EQ(st.Code(), status::kNone);
}

TEST_F(SerialPortWin32, PeerGoingAwayEndsTheRead)
{
    tMappedPort hangup;
    // This port's peer closes the pty when the socket is closed, which is the only way a hang-up
    // reaches the port.
    ASSERT_TRUE(ParseMapping("MELODECK_WINE_HANGUP_COM", hangup));
    tCommunicationSerialPort port;
    tLinePeer peer;
    OpenLine(port, peer, hangup);

    uint8_t buffer[4];
    EXPECT_EQ(ReadOnce(port, buffer, sizeof buffer).code, status::kPending);
    peer.Close();
    const tReadResult r = ReadUntilDone(port, buffer, sizeof buffer);
    EXPECT_EQ(r.code, status::kReadFailed);
    EXPECT_EQ(r.received, 0);
    // The device is gone: the port says it is closed, so the engine lets it go.
    tStatus open;
    EXPECT_EQ(port.IsOpen(open), 0);
    EXPECT_EQ(open.Code(), status::kNotOpen);
}

TEST_F(SerialPortWin32, TheWaitForBytesEndsOnBytesOrOnTheStopAndOnNothingElse)
{
    tCommunicationSerialPort port;
    tLinePeer peer;
    OpenLine(port, peer, line_);
    sys::StopSignal stop;
    uint8_t buffer[2] = {};
    {
        // Far longer than any read time-out: nothing but bytes ends it.
        tWaitInBackground wait(port, stop);
        EXPECT_FALSE(wait.EndsWithin(300ms));
        // "AB" must end a wait that ran for 300 ms without ending, and the wait reports true for
        // bytes.
        peer.Send("AB");
        ASSERT_TRUE(wait.EndsWithin(3000ms));
        EXPECT_TRUE(wait.Result());
    }
    // The wait's destructor raised the stop, so it is cleared before the next wait; otherwise that
    // wait would end at once.
    stop.Reset();
    tReadResult r = ReadUntilDone(port, buffer, 2);
    EXPECT_EQ(r.code, status::kNone);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "AB");

    // Bytes that came before the wait began end it at once.
    peer.Send("C");
    // Gives "C" time to reach the port before the wait starts, so the wait finds bytes already
    // there.
    std::this_thread::sleep_for(100ms);
    {
        tWaitInBackground wait(port, stop);
        ASSERT_TRUE(wait.EndsWithin(1000ms));
        EXPECT_TRUE(wait.Result());
    }
    stop.Reset();
    r = ReadUntilDone(port, buffer, 1);
    EXPECT_EQ(r.code, status::kNone);
    EXPECT_EQ(buffer[0], 'C');

    {
        tWaitInBackground wait(port, stop);
        EXPECT_FALSE(wait.EndsWithin(300ms));
        // Only the stop ends this wait, so Result is false. The reads that follow show that a
        // stopped wait leaves the port usable.
        stop.Raise();
        ASSERT_TRUE(wait.EndsWithin(1000ms));
        EXPECT_FALSE(wait.Result()) << "stopped, not bytes";
    }
    stop.Reset();
    // The port reads on after a stopped wait.
    peer.Send("DE");
    {
        tWaitInBackground wait(port, stop);
        ASSERT_TRUE(wait.EndsWithin(3000ms));
        EXPECT_TRUE(wait.Result());
    }
    stop.Reset();
    r = ReadUntilDone(port, buffer, 2);
    EXPECT_EQ(r.code, status::kNone);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 2), "DE");
}

TEST_F(SerialPortWin32, PeerGoingAwayEndsTheWaitForBytes)
{
    tMappedPort hangup;
    ASSERT_TRUE(ParseMapping("MELODECK_WINE_WAIT_HANGUP_COM", hangup));
    tCommunicationSerialPort port;
    tLinePeer peer;
    OpenLine(port, peer, hangup);
    sys::StopSignal stop;
    {
        tWaitInBackground wait(port, stop);
        EXPECT_FALSE(wait.EndsWithin(300ms));
        // The hang-up must end the wait with true, and the read that follows then fails with
        // kReadFailed.
        peer.Close();
        ASSERT_TRUE(wait.EndsWithin(3000ms)) << "a lost board must be noticed within a second or so";
        EXPECT_TRUE(wait.Result()) << "not stopped: the read that follows tells";
    }
    uint8_t buffer[4];
    const tReadResult r = ReadUntilDone(port, buffer, sizeof buffer);
    EXPECT_EQ(r.code, status::kReadFailed);
    tStatus open;
    EXPECT_EQ(port.IsOpen(open), 0);
}

TEST_F(SerialPortWin32, APortInUseIsListedAndSaysSoWhereTheSystemRefusesIt)
{
    tCommunicationSerialPort first, second;
    tStatus st;
    first.Open(line_.com, st);
    ASSERT_EQ(st.Code(), status::kNone);
    EXPECT_EQ(first.LastOpenFailure(), tOpenFailure::None);
    // The port is still listed while in use: listing opens nothing.
    const std::wstring name = L"COM" + std::to_wstring(line_.com);
    // The port is listed while `first` holds it open, because listing opens nothing.
    const std::vector<tSerialPortInfo> ports = serial_ports::List();
    EXPECT_TRUE(
        std::any_of(ports.begin(), ports.end(), [&](const tSerialPortInfo& p) { return p.name == name; }));

    tStatus busy;
    second.Open(line_.com, busy);
    // If the second open succeeds, there is no in-use refusal to check, so the test is skipped
    // instead of failed.
    if (busy.Code() == status::kNone)
        GTEST_SKIP() << "this system (Wine) lets a COM port open twice";
    EXPECT_EQ(busy.Code(), status::kNotOpen);
    EXPECT_EQ(second.LastOpenFailure(), tOpenFailure::InUse);
}

} // namespace
