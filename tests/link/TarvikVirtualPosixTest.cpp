/*
 * Tests the POSIX virtual adapters. Symlinks in the folder set by virtual_adapters::SetDirectory
 * point at the slave side of a PtyPair, and CTarvik lists them as devices that
 * tCommunicationTarvik opens as serial lines. The VirtualAdapters fixture builds a fresh temp
 * folder with two working adapters, a dangling link and a dot entry, and TearDown resets the
 * directory and deletes the folder. The tests cover listing order and filtering, the ownership and
 * permission checks on the folder and its parent, reopening from the checked folder on reset, byte
 * round trips, read time-outs that keep their bytes, exclusive opening, hang-ups and concurrent
 * reading and writing.
 */
#include "link/TarvikTransport.h"
#include "link/VirtualAdapters.h"
#include "support/PtyEcho.h"
#include "support/PtyPair.h"
#include "sys/Clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A folder of virtual adapters of the test's own, with two adapters over
// pseudo-terminals, a stale entry and a hidden one.
class VirtualAdapters : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX and creates the folder with mode 0700, which the ownership
    // checks below require before they list anything.
    void SetUp() override
    {
        char folder[] = "/tmp/melodeck-adapters-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        dir = folder;
        virtual_adapters::SetDirectory(dir);
        ASSERT_TRUE(boardA.Ok() && boardB.Ok());
        // SIM-B is linked first, so the expected listing SIM-A, SIM-B shows that entries come in
        // name order, not creation order.
        fs::create_symlink(boardB.SlavePath(), dir + "/SIM-B");
        fs::create_symlink(boardA.SlavePath(), dir + "/SIM-A");
        // STALE leads to a path that does not exist, and .hidden leads to a working pty but starts
        // with a dot; neither may be listed.
        fs::create_symlink(dir + "/gone", dir + "/STALE");
        fs::create_symlink(boardA.SlavePath(), dir + "/.hidden");
    }
    void TearDown() override
    {
        virtual_adapters::SetDirectory("");
        // The error_code overload of remove_all does not throw, so a failed cleanup cannot abort
        // TearDown.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    // Index 0 is SIM-A because entries are sorted. All three calls share one status, so a failure
    // stops the later steps.
    void OpenA(tCommunicationTarvik& link, tStatus& s)
    {
        link.Open(0, s);
        link.SetTimeouts(1000, 1000, s);
        link.SetLineConfig(kBoardLineConfig, s);
    }

    std::string dir;
    PtyPair boardA, boardB;
};

} // namespace

// Only the two adapters count: index 5 has no serial, and index 2 (where STALE would be) does not
// open. Virtual adapters report a maximum buffer length of 10240.
TEST_F(VirtualAdapters, ListedByNameWithoutStaleOrHiddenEntries)
{
    CTarvik library;
    EXPECT_EQ(library.GetConnectedTarvikDeviceNum(), 2u);
    char serial[256];
    EXPECT_EQ(library.GetTarvikSerialNumber(5, serial), tarvik::kNoDevice);

    tCommunicationTarvik link;
    std::vector<std::wstring> names;
    tStatus s;
    link.EnumerateDevices(names, s);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"SIM-A", L"SIM-B"}));
    EXPECT_EQ(link.GetMaxBufferLength(), 10240);

    tCommunicationTarvik stale;
    stale.Open(2, s);
    EXPECT_EQ(s.Code(), status::kNotOpen);
}

// A folder that others can write hides every adapter, and the warning is printed once across two
// enumerations. Back at 0700 both adapters return. As root, an entry owned by another user is
// dropped, and a folder owned by another user hides everything.
TEST_F(VirtualAdapters, OnlyAFolderAndEntriesOfThisUsersOwnAreRead)
{
    // Without XDG_RUNTIME_DIR the folder sits in the shared /tmp: another user
    // must not be able to plant an adapter there.
    CTarvik library;
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(library.GetConnectedTarvikDeviceNum(), 0u);
    EXPECT_EQ(library.GetConnectedTarvikDeviceNum(), 0u);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("not private to this user"), std::string::npos) << said;
    // The first newline must be the last character, so the capture holds exactly one line.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line, not one per enumeration: " << said;
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    EXPECT_EQ(library.GetConnectedTarvikDeviceNum(), 2u);

    if (::geteuid() != 0)
        GTEST_SKIP() << "planting entries of another user needs root";
    const uid_t other = 4242;
    // lchown changes the owner of the symlink itself, not of the pty it leads to.
    ASSERT_EQ(::lchown((dir + "/SIM-B").c_str(), other, other), 0);
    tCommunicationTarvik link;
    std::vector<std::wstring> names;
    tStatus s;
    link.EnumerateDevices(names, s);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"SIM-A"}));
    ASSERT_EQ(::chown(dir.c_str(), other, other), 0);
    EXPECT_EQ(library.GetConnectedTarvikDeviceNum(), 0u);
}

// After the swap, SIM-A in the new folder leads to board B. The write still reaching board A shows
// that the reset reopened the line through the folder checked at Open, not by looking the name up
// again.
TEST_F(VirtualAdapters, TheLineComesBackFromTheFolderThatWasChecked)
{
    tCommunicationTarvik link;
    tStatus s;
    OpenA(link, s);
    ASSERT_EQ(s.Code(), 0);
    // The folder is swapped for one whose SIM-A leads elsewhere while the
    // adapter is open; the reset reopens the line from the folder it checked.
    fs::rename(dir, dir + ".moved");
    fs::create_directory(dir);
    fs::create_symlink(boardB.SlavePath(), dir + "/SIM-A");
    {
        // The fake clock is scoped to the reset so its 700 ms of waits pass at once, while the
        // later Receive waits in real time.
        sys::ScopedFakeClock clock;
        link.ResetDevice(s);
    }
    ASSERT_EQ(s.Code(), 0);
    const std::vector<uint8_t> frame = {0x08, 0x00, 0x08};
    uint32_t written = 0;
    link.Write(frame.data(), static_cast<uint32_t>(frame.size()), &written, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(boardA.Receive(frame.size(), 2000), frame);
    EXPECT_TRUE(boardB.ReceiveAvailable().empty());
    link.Close(s);
    std::error_code ignored;
    fs::remove_all(dir + ".moved", ignored);
}

TEST(VirtualAdapterFolder, TheFallbackInTmpHasAPrivateParent)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied before unsetenv and setenv, which may invalidate the pointer getenv
    // returned; it is restored at the end.
    const std::string runtime = saved ? saved : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    const std::string parent = "/tmp/melodeck-" + std::to_string(::getuid());
    EXPECT_EQ(virtual_adapters::Directory(), parent + "/adapters");
    EXPECT_EQ(virtual_adapters::PrivateParent(), parent);
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(virtual_adapters::Directory(), "/run/user/4242/melodeck/adapters");
    EXPECT_EQ(virtual_adapters::PrivateParent(), "");
    if (saved)
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

// The parent of the adapters folder is checked too. Group or other write permission, or a symlink
// in its place, leaves nothing listed and makes Open(0) fail with kNotOpen.
TEST(VirtualAdapterFolder, AParentOthersCanWriteOrASymlinkInItsPlaceHidesEveryAdapter)
{
    char folder[] = "/tmp/melodeck-parent-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string parent = folder;
    PtyPair board;
    ASSERT_TRUE(board.Ok());
    ASSERT_EQ(::mkdir((parent + "/real").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((parent + "/real/adapters").c_str(), 0700), 0);
    fs::create_symlink(board.SlavePath(), parent + "/real/adapters/SIM-P");
    fs::create_symlink(parent + "/real", parent + "/link");

    CTarvik library;
    const struct {
        const char* what;
        std::string folder;
        mode_t parentMode;
        size_t listed;
        const char* said;
    } cases[] = {
        {"private parent", parent + "/real/adapters", 0700, 1, ""},
        {"parent others can write", parent + "/real/adapters", 0777, 0, "not private to this user"},
        {"parent group can write", parent + "/real/adapters", 0770, 0, ""}, // said once, above
        {"symlink as the parent", parent + "/link/adapters", 0700, 0, "not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The second argument turns on the parent check; the SetDirectory call after the loop
        // leaves it out and the same folder is listed.
        virtual_adapters::SetDirectory(c.folder, true);
        ASSERT_EQ(::chmod((parent + "/real").c_str(), c.parentMode), 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(library.GetConnectedTarvikDeviceNum(), c.listed);
        const std::string said = ::testing::internal::GetCapturedStderr();
        // find("") returns 0, so an empty expected message always passes; the group-writable case
        // prints nothing new after the warning of the case before it.
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        if (c.listed == 0) {
            tCommunicationTarvik link;
            tStatus s;
            link.Open(0, s);
            EXPECT_EQ(s.Code(), status::kNotOpen);
        }
    }
    // Without the parent check the same folder is read: the check is what hides it.
    ASSERT_EQ(::chmod((parent + "/real").c_str(), 0777), 0);
    virtual_adapters::SetDirectory(parent + "/real/adapters");
    EXPECT_EQ(library.GetConnectedTarvikDeviceNum(), 1u);
    virtual_adapters::SetDirectory("");
    std::error_code ignored;
    fs::remove_all(parent, ignored);
}

// The frame holds 0x0A, 0x11 and 0x13, which a terminal in its default mode would translate or
// take as flow control; their arrival unchanged shows the line is raw. Board B must receive
// nothing.
TEST_F(VirtualAdapters, BytesRoundTrip)
{
    tCommunicationTarvik link;
    tStatus s;
    OpenA(link, s);
    {
        sys::ScopedFakeClock clock;
        link.ResetDevice(s); // a pty has no modem lines to pulse: ignored
    }
    ASSERT_EQ(s.Code(), 0);
    EXPECT_EQ(link.IsOpen(s), 1);

    const std::vector<uint8_t> frame = {0x08, 0x00, 0x08, 0x0A, 0x11, 0x13};
    uint32_t written = 0;
    link.Write(frame.data(), static_cast<uint32_t>(frame.size()), &written, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(written, frame.size());
    EXPECT_EQ(boardA.Receive(frame.size(), 2000), frame);
    EXPECT_TRUE(boardB.ReceiveAvailable().empty());

    ASSERT_TRUE(boardA.Send({0x08, 0x01, 0x05}));
    uint8_t in[3] = {0, 0, 0};
    uint16_t received = 0;
    link.Read(in, 3, &received, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(received, 3);
    EXPECT_EQ(std::vector<uint8_t>(in, in + 3), (std::vector<uint8_t>{0x08, 0x01, 0x05}));
}

// A read asking for 4 bytes when 3 are waiting times out with kPending and reports 0, yet it
// empties the pty and keeps the bytes for later reads.
TEST_F(VirtualAdapters, ReadThatTimesOutLosesNothing)
{
    sys::ScopedFakeClock clock;
    tCommunicationTarvik link;
    tStatus s;
    OpenA(link, s);
    ASSERT_EQ(s.Code(), 0);

    ASSERT_TRUE(boardA.Send({0x11, 0x22, 0x33}));
    ASSERT_TRUE(boardA.WaitPendingAtSlave(3, 2000));
    uint8_t buffer[4] = {0, 0, 0, 0};
    uint16_t received = 0;
    link.Read(buffer, 4, &received, s);
    EXPECT_EQ(s.Code(), status::kPending);
    EXPECT_EQ(received, 0);
    EXPECT_GE(clock->TotalSlept(), 1000u) << "waited the read time-out";
    EXPECT_EQ(boardA.PendingAtSlave(), 0u);

    // The bytes come out of later reads, in order, whatever the counts.
    link.Read(buffer, 2, &received, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(received, 2);
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x22);

    ASSERT_TRUE(boardA.Send({0x44}));
    ASSERT_TRUE(boardA.WaitPendingAtSlave(1, 2000));
    link.Read(buffer, 2, &received, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(received, 2);
    EXPECT_EQ(buffer[0], 0x33);
    EXPECT_EQ(buffer[1], 0x44);

    // Purge drops what was kept.
    ASSERT_TRUE(boardA.Send({0x55}));
    ASSERT_TRUE(boardA.WaitPendingAtSlave(1, 2000));
    link.Read(buffer, 2, &received, s);
    EXPECT_EQ(s.Code(), status::kPending);
    link.Purge(s);
    s.Clear(false);
    ASSERT_TRUE(boardA.Send({0x66, 0x77}));
    ASSERT_TRUE(boardA.WaitPendingAtSlave(2, 2000));
    link.Read(buffer, 2, &received, s);
    EXPECT_EQ(s.Code(), 0);
    EXPECT_EQ(buffer[0], 0x66);
    EXPECT_EQ(buffer[1], 0x77);
}

// While the first link holds SIM-A, a second Open fails and its IsOpen reports 0; once the first
// closes, the second opens.
TEST_F(VirtualAdapters, AnAdapterInUseDoesNotOpenTwice)
{
    tCommunicationTarvik first, second;
    tStatus s1, s2;
    first.Open(0, s1);
    ASSERT_EQ(s1.Code(), 0);
    second.Open(0, s2);
    EXPECT_EQ(s2.Code(), status::kNotOpen);
    tStatus s3;
    EXPECT_EQ(second.IsOpen(s3), 0);
    first.Close(s1);
    tStatus s4;
    second.Open(0, s4);
    EXPECT_EQ(s4.Code(), 0);
}

// Closing the master side makes the read fail. The write uses a fresh status because s already
// holds kReadFailed, which would make Write do nothing.
TEST_F(VirtualAdapters, PeerHangUpIsAReadFailure)
{
    tCommunicationTarvik link;
    tStatus s;
    OpenA(link, s);
    ASSERT_EQ(s.Code(), 0);
    boardA.CloseMaster();
    uint8_t buffer[2];
    uint16_t received = 0;
    link.Read(buffer, 2, &received, s);
    EXPECT_EQ(s.Code(), status::kReadFailed);
    tStatus w;
    uint32_t written = 0;
    link.Write(buffer, 2, &written, w);
    EXPECT_EQ(w.Code(), status::kWriteFailed);
}

TEST_F(VirtualAdapters, OneThreadReadsWhileAnotherWrites)
{
    tCommunicationTarvik link;
    tStatus s;
    OpenA(link, s);
    // A 5 ms read time-out keeps the reading thread from blocking for long while the writer runs;
    // both threads must end with code 0 and echo back exactly what was sent.
    link.SetTimeouts(5, 1000, s);
    ASSERT_EQ(s.Code(), 0);
    const PtyEchoResult r = EchoThroughPty(link, boardA, 200, 32);
    EXPECT_EQ(r.writeCode, 0);
    EXPECT_EQ(r.readCode, 0);
    EXPECT_TRUE(r.echoed == r.sent);
}
