/*
 * Drives tCommunicationSerialPort against a pseudo-terminal pair: the port opens the slave side,
 * and the test plays the board on the master side by sending bytes, draining what arrives and
 * closing it to hang up. The tests pin down how a tStatus flows through each call. A pending
 * result is a warning, and a later call with the same arguments resumes the work. An error makes
 * Read, Write, ResetDevice, Close and IsOpen do nothing, while Purge still runs. Further tests
 * cover line settings, the reset frame and its wait, open failures with their reasons, and listing
 * of registered device paths without opening them.
 */
#include "link/SerialDevicePaths.h"
#include "link/SerialPort.h"
#include "support/OpenWatch.h"
#include "support/PtyEcho.h"
#include "support/PtyPair.h"
#include "support/TempFolder.h"
#include "sys/Clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

class SerialPortOnPty : public ::testing::Test {
protected:
    // Every fixture test starts with the port open on the slave and status at code 0; a failure
    // here ends the test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(pty.Ok());
        port.Open(0, status);
        ASSERT_EQ(status.Code(), 0);
    }

    PtyPair pty;
    tStatus status;
    // Members are built in declaration order, so pty already exists and knows its slave path when
    // this initializer runs.
    tCommunicationSerialPort port{Wide(pty.SlavePath())};
};

// Builds n bytes whose value at i is the low byte of i*7 + i/251, e.g. i=1 gives 7 and i=251 gives
// 1758, low byte 222; the i/251 term keeps neighbouring 256-byte blocks from matching, so a
// repeated or skipped block breaks the comparison.
std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

} // namespace

TEST_F(SerialPortOnPty, WriteAndReadPassBytesUnchanged)
{
    // Bytes a cooked tty would translate or swallow.
    const std::vector<uint8_t> bytes = {0x10, 0x01, 0x11, 0x0A, 0x0D, 0x03, 0x13, 0x11, 0x7F, 0xFF};
    uint32_t written = 0;
    port.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written, status);
    EXPECT_EQ(status.Code(), 0);
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(pty.Receive(bytes.size(), 2000), bytes);

    ASSERT_TRUE(pty.Send(bytes));
    // Waiting until the bytes sit in the slave's input keeps the read from racing the transfer and
    // coming back pending.
    ASSERT_TRUE(pty.WaitPendingAtSlave(bytes.size(), 2000));
    std::vector<uint8_t> in(bytes.size());
    uint16_t received = 0;
    // A full read returns code 0 and the bytes as sent, which needs the port's raw settings.
    port.Read(in.data(), static_cast<uint32_t>(in.size()), &received, status);
    EXPECT_EQ(status.Code(), 0);
    EXPECT_EQ(received, bytes.size());
    EXPECT_EQ(in, bytes);
}

TEST_F(SerialPortOnPty, ReadGathersAcrossCallsWithWarningBetween)
{
    uint8_t buffer[2] = {0xEE, 0xEE};
    uint16_t received = 99;

    ASSERT_TRUE(pty.Send({0xA1}));
    ASSERT_TRUE(pty.WaitPendingAtSlave(1, 2000));
    port.Read(buffer, 2, &received, status);
    // kPending is a warning, not an error, so it does not block later calls, and Clear(false)
    // drops it before each retry.
    EXPECT_EQ(status.Code(), status::kPending);
    EXPECT_EQ(received, 0);
    // The read takes the one available byte into the port's own partial state and leaves received
    // at 0 until the buffer is full.
    EXPECT_EQ(pty.PendingAtSlave(), 0u) << "the first byte is taken into the buffer";

    // Nothing new: still pending, nothing lost.
    status.Clear(false);
    port.Read(buffer, 2, &received, status);
    EXPECT_EQ(status.Code(), status::kPending);
    EXPECT_EQ(received, 0);

    ASSERT_TRUE(pty.Send({0xB2}));
    ASSERT_TRUE(pty.WaitPendingAtSlave(1, 2000));
    status.Clear(false);
    // Same buffer and length as before; the port fills the remaining slot instead of starting
    // over, so A1 stays first.
    port.Read(buffer, 2, &received, status);
    EXPECT_EQ(status.Code(), 0);
    EXPECT_EQ(received, 2);
    EXPECT_EQ(buffer[0], 0xA1);
    EXPECT_EQ(buffer[1], 0xB2);

    // The next read starts over at the start of the buffer.
    ASSERT_TRUE(pty.Send({0xC3, 0xD4}));
    ASSERT_TRUE(pty.WaitPendingAtSlave(2, 2000));
    // No Clear is needed because the last read ended at code 0; a completed read resets the
    // partial state, so C3 lands at index 0.
    port.Read(buffer, 2, &received, status);
    EXPECT_EQ(status.Code(), 0);
    EXPECT_EQ(received, 2);
    EXPECT_EQ(buffer[0], 0xC3);
    EXPECT_EQ(buffer[1], 0xD4);
}

TEST_F(SerialPortOnPty, MissingPointersAreRefusedWithNothingStarted)
{
    ASSERT_TRUE(pty.Send({0x55}));
    ASSERT_TRUE(pty.WaitPendingAtSlave(1, 2000));
    uint8_t buffer[1] = {0};
    uint16_t received = 0;
    uint32_t written = 0;
    const uint8_t data[1] = {0x66};

    struct Case {
        const char* what;
        bool read;
        bool withBuffer;
        bool withCount;
    };
    const Case cases[] = {
        {"read without buffer", true, false, true},
        {"read without received", true, true, false},
        {"write without data", false, false, true},
        {"write without written", false, true, false},
    };
    // Each case gets its own fresh status, so every kMissingArgument comes from that call alone;
    // the byte still waiting at the slave and the empty master side show the checks run before any
    // I/O.
    for (const Case& c : cases) {
        tStatus s;
        if (c.read)
            port.Read(c.withBuffer ? buffer : nullptr, 1, c.withCount ? &received : nullptr, s);
        else
            port.Write(c.withBuffer ? data : nullptr, 1, c.withCount ? &written : nullptr, s);
        EXPECT_EQ(s.Code(), status::kMissingArgument) << c.what;
    }
    EXPECT_EQ(pty.PendingAtSlave(), 1u) << "no read was started";
    EXPECT_TRUE(pty.ReceiveAvailable().empty()) << "no write was started";

    // The port is still in a clean state: a proper read takes the byte at once.
    port.Read(buffer, 1, &received, status);
    EXPECT_EQ(status.Code(), 0);
    EXPECT_EQ(buffer[0], 0x55);
}

TEST_F(SerialPortOnPty, WriteThatTimesOutIsFinishedByTheNextCall)
{
    // Nobody reads the master side, so the pty fills up.
    const std::vector<uint8_t> payload = Pattern(256 * 1024);
    // Only the second timeout differs between the two writes, 20 here and 5000 below; with 20 the
    // call returns kPending once the unread pty is full.
    port.SetTimeouts(1000, 20, status);
    uint32_t written = 12345;
    port.Write(payload.data(), static_cast<uint32_t>(payload.size()), &written, status);
    EXPECT_EQ(status.Code(), status::kPending);
    // A pending write sets written to 0, overwriting 12345, instead of reporting a partial count.
    EXPECT_EQ(written, 0u);

    std::vector<uint8_t> arrived;
    // The reader starts first because nothing else drains the master while the second Write waits.
    std::thread reader([&] { arrived = pty.Receive(payload.size(), 5000); });
    port.SetTimeouts(1000, 5000, status);
    status.Clear(false);
    // Same pointer and length as the timed-out call, which the port takes as its continuation;
    // written then reports the whole payload, not only this call's share.
    port.Write(payload.data(), static_cast<uint32_t>(payload.size()), &written, status);
    reader.join();
    EXPECT_EQ(status.Code(), 0);
    EXPECT_EQ(written, payload.size());
    // The same write went on: every byte once, in order, nothing repeated.
    ASSERT_EQ(arrived.size(), payload.size());
    EXPECT_TRUE(arrived == payload);
    EXPECT_TRUE(pty.ReceiveAvailable().empty());
}

TEST_F(SerialPortOnPty, LineConfigRefusalIsAnErrorOnlyForStandardRates)
{
    struct Case {
        uint32_t rate;
        int32_t code;
        speed_t speedAfter;
    };
    // Cases run in order on one port, so speedAfter is what the last accepted rate left: 128000
    // and 250000 both leave the 9600 set just before.
    const Case cases[] = {
        {230400, 0, B230400},
        {9600, 0, B9600},
        {128000, status::kLineConfig, B9600}, // a standard rate the driver has not got
        {250000, 0, B9600},                   // other rates: refusal ignored, line unchanged
        {115200, 0, B115200},
    };
    for (const Case& c : cases) {
        tStatus s;
        port.SetLineConfig({c.rate, 0, 0, 8, 0}, s);
        EXPECT_EQ(s.Code(), c.code) << c.rate;
        termios t{};
        // The termios are read from the pty itself, so the check sees what the port applied.
        ASSERT_TRUE(pty.SlaveAttributes(&t));
        EXPECT_EQ(cfgetospeed(&t), c.speedAfter) << c.rate;
    }

    port.SetLineConfig(kBoardLineConfig, status);
    EXPECT_EQ(status.Code(), 0);
    termios t{};
    ASSERT_TRUE(pty.SlaveAttributes(&t));
    EXPECT_EQ(cfgetospeed(&t), B230400);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

    tStatus bad;
    // A fresh status, so kLineConfig here comes only from the unknown parity value.
    port.SetLineConfig({9600, 9, 0, 8, 0}, bad); // no such parity
    EXPECT_EQ(bad.Code(), status::kLineConfig);
}

TEST_F(SerialPortOnPty, ResetWritesTheResetFrameAndWaits1500ms)
{
    // The fake clock lets the reset's wait be read back through TotalSlept.
    sys::ScopedFakeClock clock;
    port.ResetDevice(status);
    EXPECT_EQ(status.Code(), 0);
    EXPECT_EQ(pty.Receive(3, 2000), (std::vector<uint8_t>{0x10, 0x01, 0x11}));
    EXPECT_EQ(clock->TotalSlept(), 1500u);
}

TEST_F(SerialPortOnPty, ResetWaitsAlsoWhenTheFrameDoesNotGoOut)
{
    const std::vector<uint8_t> payload = Pattern(256 * 1024);
    port.SetTimeouts(1000, 10, status);
    uint32_t written = 0;
    port.Write(payload.data(), static_cast<uint32_t>(payload.size()), &written, status);
    ASSERT_EQ(status.Code(), status::kPending);

    sys::ScopedFakeClock clock;
    // status still holds kPending from the write; being a warning it does not stop ResetDevice,
    // which cannot get the frame into the full pty, reports kResetIncomplete and still waits the
    // full 1500.
    port.ResetDevice(status);
    EXPECT_EQ(status.Code(), status::kResetIncomplete);
    EXPECT_EQ(clock->TotalSlept(), 1500u);
}

TEST_F(SerialPortOnPty, PurgeAfterHalfAReadStartsAFreshRead)
{
    uint8_t buffer[2] = {0xEE, 0xEE};
    uint16_t received = 0;
    ASSERT_TRUE(pty.Send({0xA1}));
    ASSERT_TRUE(pty.WaitPendingAtSlave(1, 2000));
    port.Read(buffer, 2, &received, status);
    ASSERT_EQ(status.Code(), status::kPending);

    // Purge throws away the half-filled read together with A1, so the next read starts at index 0
    // with the new bytes.
    port.Purge(status);
    status.Clear(false);
    ASSERT_TRUE(pty.Send({0xB2, 0xC3}));
    ASSERT_TRUE(pty.WaitPendingAtSlave(2, 2000));
    port.Read(buffer, 2, &received, status);
    EXPECT_EQ(status.Code(), 0);
    EXPECT_EQ(received, 2);
    EXPECT_EQ(buffer[0], 0xB2);
    EXPECT_EQ(buffer[1], 0xC3);
}

TEST_F(SerialPortOnPty, PurgeRunsOnAFailedStatusAndDropsAnOutstandingWrite)
{
    const std::vector<uint8_t> payload = Pattern(256 * 1024);
    port.SetTimeouts(1000, 10, status);
    uint32_t written = 0;
    port.Write(payload.data(), static_cast<uint32_t>(payload.size()), &written, status);
    ASSERT_EQ(status.Code(), status::kPending);

    tStatus failed;
    failed.SetCode(status::kReadFailed);
    // Purge runs even on a status holding an error, unlike Read and Write, and drops the
    // outstanding write instead of keeping it for a later call.
    port.Purge(failed);
    // Drains whatever part of the old payload reached the master, so Receive below sees only the
    // new frame.
    pty.ReceiveAvailable();

    // A new write is a new write, not the rest of the old one.
    const std::vector<uint8_t> frame = {0x08, 0x00, 0x08};
    tStatus s;
    port.Write(frame.data(), 3, &written, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(pty.Receive(3, 2000), frame);
}

TEST_F(SerialPortOnPty, PeerHangUpIsAReadFailure)
{
    pty.CloseMaster();
    uint8_t buffer[2];
    uint16_t received = 0;
    // The hang-up reaches the slave at once; allow a few pending calls in
    // case it is delivered a moment later, but never an endless stream.
    int calls = 0;
    // Stops at the first error or after 1000 calls about 1 ms apart, so a port that stays pending
    // forever fails the test instead of hanging it.
    for (; calls < 1000 && !status.HasError(); ++calls) {
        status.Clear(false);
        port.Read(buffer, 2, &received, status);
        if (!status.HasError())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(status.Code(), status::kReadFailed);
    EXPECT_EQ(received, 0);

    tStatus w;
    uint32_t written = 0;
    // A fresh status is needed because status already holds the read error and would make Write do
    // nothing; the hang-up fails writes too.
    port.Write(buffer, 2, &written, w);
    EXPECT_EQ(w.Code(), status::kWriteFailed);
}

TEST_F(SerialPortOnPty, OperationsOnAFailedStatusDoNothing)
{
    ASSERT_TRUE(pty.Send({0x42}));
    ASSERT_TRUE(pty.WaitPendingAtSlave(1, 2000));
    tStatus failed;
    failed.SetCode(status::kTimeout);
    uint8_t buffer[1] = {0};
    uint16_t received = 0;
    uint32_t written = 0;
    // Each call below must return without I/O and without replacing the code: the byte stays at
    // the slave, nothing reaches the master, and Close leaves the port open.
    port.Read(buffer, 1, &received, failed);
    port.Write(buffer, 1, &written, failed);
    port.ResetDevice(failed);
    port.Close(failed);
    // On a failed status IsOpen answers 0 even though the port is open; only the fresh status at
    // the end reads the real state.
    EXPECT_EQ(port.IsOpen(failed), 0);
    EXPECT_EQ(failed.Code(), status::kTimeout);
    EXPECT_EQ(pty.PendingAtSlave(), 1u);
    EXPECT_TRUE(pty.ReceiveAvailable().empty());
    tStatus fresh;
    EXPECT_EQ(port.IsOpen(fresh), 1) << "Close on a failed status left the port open";
}

TEST(SerialPort, OpenFailuresGive262)
{
    char file[] = "/tmp/melodeck-serial-XXXXXX";
    // mkstemp replaces the six X's with a unique suffix and creates the file, giving a path that
    // exists but is not a terminal.
    int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    const std::string notATty = file;

    for (const std::wstring& name : {std::wstring(L"/dev/melodeck-no-such-port"), Wide(notATty)}) {
        tCommunicationSerialPort port(name);
        tStatus s;
        port.Open(0, s);
        EXPECT_EQ(s.Code(), status::kNotOpen);
        tStatus t;
        EXPECT_EQ(port.IsOpen(t), 0);
        EXPECT_EQ(t.Code(), status::kNotOpen);
    }
    ::close(fd);
    std::remove(file);

    // A default-constructed port has no usable name, so Open fails, yet GetMaxBufferLength still
    // answers 10240.
    tCommunicationSerialPort unnamed;
    tStatus s;
    unnamed.Open(0, s); // "COM" with no number
    EXPECT_EQ(s.Code(), status::kNotOpen);
    EXPECT_EQ(unnamed.GetMaxBufferLength(), 10240);
}

TEST(SerialPort, AByIdNameOutsideAsciiOpensInTheCLocale)
{
    // A stable name as udev makes it from a USB descriptor, remembered as
    // UTF-8 and opened again in the C locale, where the C library converts no
    // letter outside ASCII.
    std::setlocale(LC_ALL, "C");
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    test_support::tTempFolder folder;
    const std::string link = folder.Path() + "/usb-K\xC3\xB6rg_\xE9\x8D\xB5\xE7\x9B\xA4-if00-port0";
    ASSERT_EQ(::symlink(pty.SlavePath().c_str(), link.c_str()), 0);
    // The link holds UTF-8 bytes and the port name the same letters as wide characters; a
    // successful Open shows the port turns the wide name into those exact bytes without help from
    // the locale.
    tCommunicationSerialPort port(Wide(folder.Path()) + L"/usb-K\u00F6rg_\u9375\u76E4-if00-port0");
    tStatus s;
    port.Open(0, s);
    EXPECT_EQ(s.Code(), 0);
    port.Close(s);
}

TEST(SerialPort, EnumerationListsRegisteredPortsInOrderWithoutOpeningAny)
{
    PtyPair a, b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    RegisterSerialDevicePath(a.SlavePath());
    RegisterSerialDevicePath(b.SlavePath());
    RegisterSerialDevicePath(a.SlavePath()); // once is enough
    const std::wstring nameA = Wide(a.SlavePath()), nameB = Wide(b.SlavePath());
    // Each watch counts opens of its path, so the zero counts below show listing opened neither
    // port.
    tOpenWatch watchA(a.SlavePath()), watchB(b.SlavePath());
    ASSERT_TRUE(watchA.Ok() && watchB.Ok());

    // A fresh probe and a vector already holding one name show whether EnumerateDevices appends or
    // replaces.
    auto list = [] {
        std::vector<std::wstring> names{L"earlier"};
        tStatus s;
        tCommunicationSerialPort probe;
        probe.EnumerateDevices(names, s);
        EXPECT_EQ(s.Code(), 0);
        return names;
    };
    // Returns the last n names, or all of them when fewer exist; the registered paths are expected
    // after whatever the system lists.
    auto tail = [](const std::vector<std::wstring>& names, size_t n) {
        return std::vector<std::wstring>(names.end() - static_cast<long>(std::min(n, names.size())),
                                         names.end());
    };

    const auto all = list();
    EXPECT_EQ(all.front(), L"earlier") << "names are appended";
    EXPECT_EQ(tail(all, 2), (std::vector<std::wstring>{nameA, nameB}));
    EXPECT_EQ(tail(list(), 2), tail(all, 2)) << "the same order every time";
    // Opening a port may reset the device behind it: listing opens none.
    EXPECT_EQ(watchA.Opens(), 0);
    EXPECT_EQ(watchB.Opens(), 0);

    // A port in use stays listed (only opening could tell), and opening it
    // a second time fails and says why.
    tCommunicationSerialPort first(nameA), second(nameA);
    tStatus s1, s2;
    first.Open(0, s1);
    ASSERT_EQ(s1.Code(), 0);
    EXPECT_EQ(first.LastOpenFailure(), tOpenFailure::None);
    second.Open(0, s2);
    EXPECT_EQ(s2.Code(), status::kNotOpen);
    EXPECT_EQ(second.LastOpenFailure(), tOpenFailure::InUse);
    EXPECT_EQ(tail(list(), 2), tail(all, 2));
    first.Close(s1);

    // Registration is shared by every port object, as each new probe sees it, so both paths are
    // removed before the test ends.
    UnregisterSerialDevicePath(a.SlavePath());
    UnregisterSerialDevicePath(b.SlavePath());
    auto after = list();
    EXPECT_EQ(std::count(after.begin(), after.end(), nameA) + std::count(after.begin(), after.end(), nameB),
              0)
        << "nothing else lists pseudo-terminals";
}

TEST(SerialPort, ARegisteredPathThatWentAwayIsNotListed)
{
    test_support::tTempFolder folder;
    const std::string link = folder.Path() + "/board-line";
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_EQ(::symlink(pty.SlavePath().c_str(), link.c_str()), 0);
    RegisterSerialDevicePath(link);
    auto listed = [&] {
        std::vector<std::wstring> names;
        tStatus s;
        tCommunicationSerialPort().EnumerateDevices(names, s);
        return std::count(names.begin(), names.end(), Wide(link));
    };
    EXPECT_EQ(listed(), 1);
    ::unlink(link.c_str());
    EXPECT_EQ(listed(), 0);
    UnregisterSerialDevicePath(link);
}

TEST(SerialPort, APortTheUserMayNotOpenSaysSo)
{
    // Permission bits do not hold root back: the open is tried as nobody then.
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    const std::wstring name = Wide(pty.SlavePath());
    // Without root the mode 0 is enforced, so Open must fail and give NoAccess as the reason.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);
        tCommunicationSerialPort port(name);
        tStatus s;
        port.Open(0, s);
        EXPECT_EQ(s.Code(), status::kNotOpen);
        EXPECT_EQ(port.LastOpenFailure(), tOpenFailure::NoAccess);
        return;
    }
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0600), 0);
    // The child gives up root before opening; setgid comes first because after setuid a non-root
    // process can no longer change its group.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit ends the child without running exit handlers or flushing copied stdio buffers, and its
    // exit status carries the result to the parent.
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        tCommunicationSerialPort port(name);
        tStatus s;
        port.Open(0, s);
        ::_exit(s.Code() != status::kNotOpen                       ? 11
                : port.LastOpenFailure() == tOpenFailure::NoAccess ? 0
                                                                   : 12);
    }
    int result = 0;
    ASSERT_EQ(::waitpid(child, &result, 0), child);
    // A crashed child is ruled out before its exit status is read.
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0) << "10: cannot become nobody, 11: opened, 12: no reason given";
}

TEST(SerialPort, AHungUpPortReportsItselfClosed)
{
    PtyPair pty;
    ASSERT_TRUE(pty.Ok());
    tCommunicationSerialPort port(Wide(pty.SlavePath()));
    tStatus s;
    port.Open(0, s);
    ASSERT_EQ(s.Code(), 0);
    uint8_t buffer[2];
    uint16_t received = 0;
    // With the line up and nothing to take, a read is pending and IsOpen answers 1.
    port.Read(buffer, 2, &received, s);
    EXPECT_EQ(s.Code(), status::kPending);
    EXPECT_EQ(port.IsOpen(s), 1);

    pty.CloseMaster();
    tStatus read;
    // After the hang-up the read fails, and from then on IsOpen answers 0 with kNotOpen.
    port.Read(buffer, 2, &received, read);
    EXPECT_EQ(read.Code(), status::kReadFailed);
    tStatus open;
    EXPECT_EQ(port.IsOpen(open), 0);
    EXPECT_EQ(open.Code(), status::kNotOpen);
}

TEST_F(SerialPortOnPty, OneThreadReadsWhileAnotherWrites)
{
    // One thread reads through the port while another writes; EchoThroughPty returns each side's
    // final code and the bytes sent and echoed.
    port.SetTimeouts(5, 1000, status);
    ASSERT_EQ(status.Code(), 0);
    const PtyEchoResult r = EchoThroughPty(port, pty, 200, 32);
    EXPECT_EQ(r.writeCode, 0);
    EXPECT_EQ(r.readCode, 0);
    EXPECT_TRUE(r.echoed == r.sent);
}
