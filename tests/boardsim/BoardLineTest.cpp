/*
 * Runs the emulator over real transports. A tBoardSimulator thread moves bytes between a
 * tBoardEmulator and either an in-process pipe endpoint or a pseudo-terminal, while the test plays
 * the host through tHost, writing requests and reading answers. It covers the whole connection
 * sequence and what happens when the host closes the line or stops reading. It also covers
 * registering the terminal as an adapter symlink in a private folder, and the standalone program
 * spawned with line commands on its standard input. Every wait polls against a generous deadline
 * instead of timing threads.
 */
#include "MelodeckVersion.h"
#include "link/VirtualAdapters.h"
#include "support/BoardsimTestHelpers.h"
#include "support/RunCommand.h"
#include "tools/boardsim/AdapterRegistration.h"
#include "tools/boardsim/BoardEmulator.h"
#include "tools/boardsim/BoardFrames.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/PipeEndpoint.h"
#include "tools/boardsim/PtyEndpoint.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using boardsim::BuildRequest;
using boardsim::tBoardEmulator;
using boardsim::tBoardSimulator;
using boardsim::tResponse;
using boardsim::tResponseSplitter;
using boardsim_test::Hex;
using boardsim_test::ToHex;
namespace fs = std::filesystem;

// The test's environment, handed to the spawned program so it inherits the same variables.
extern char** environ;

namespace {

// Generous: these tests wait for real threads, they do not time them.
constexpr auto kPatience = std::chrono::seconds(10);

// Calls done about once a millisecond until it returns true or kPatience has passed; it returns
// false on timeout so callers can assert on it.
bool WaitUntil(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The host's end of a line: a byte source plus the frame splitter.
class tHost {
public:
    explicit tHost(std::function<size_t(uint8_t*, size_t)> read) : read_(std::move(read)) {}
    // Each poll first takes a frame the splitter already holds, then reads up to 512 more bytes
    // and feeds whatever arrived.
    bool Next(tResponse& out)
    {
        return WaitUntil([&] {
            if (splitter_.Next(out))
                return true;
            uint8_t buffer[512];
            const size_t n = read_(buffer, sizeof buffer);
            splitter_.Feed(buffer, n);
            return false;
        });
    }
    // The next data frame of the given kind.
    bool NextData(uint8_t kind, tResponse& out)
    {
        // Skips every frame that is not a 0x28 data frame whose first payload byte is the wanted
        // kind, and returns false only when Next times out.
        while (Next(out))
            if (out.code == 0x28 && !out.payload.empty() && out.payload[0] == kind)
                return true;
        return false;
    }
    // Re-encodes the received record with BuildResponse and appends a marker when its checksum was
    // wrong; returns "nothing" on timeout.
    std::string NextHex()
    {
        tResponse r;
        if (!Next(r))
            return "nothing";
        return ToHex(boardsim::BuildResponse(r.code, r.payload)) + (r.checksumOk ? "" : " (bad checksum)");
    }

private:
    std::function<size_t(uint8_t*, size_t)> read_;
    tResponseSplitter splitter_;
};

TEST(BoardOnAPipe, WholeConnectionSequenceOnTheSimulatorThread)
{
    // The test thread writes and reads through the endpoint's host side while the simulator thread
    // serves the board side.
    boardsim::tPipeEndpoint line;
    tBoardEmulator board;
    tBoardSimulator simulator(board, line);
    ASSERT_TRUE(simulator.Start());
    tHost host([&](uint8_t* data, size_t capacity) { return line.HostRead(data, capacity, 5); });

    line.HostWrite(BuildRequest(0x00, {}));
    EXPECT_EQ(host.NextHex(), "00 06 01 10 00 03 37 51");
    line.HostWrite(BuildRequest(0x08, {}));
    EXPECT_EQ(host.NextHex(), "08 02 02 0C");
    line.HostWrite(BuildRequest(0x18, {}));
    EXPECT_EQ(host.NextHex(), "10 02 00 12");
    tResponse r;
    // After the acknowledge, records are counted until the one with sub-code 0 that ends the list:
    // nine come before it.
    int records = 0;
    while (host.Next(r) && r.payload.at(0) != 0)
        ++records;
    EXPECT_EQ(records, 9);
    // For kinds 2 and 3: enable the kind, then ask for both flag sets. Setting bit 0x80 on the
    // kind selects the second set, and that answer echoes the byte.
    for (const uint8_t kind : {2, 3}) {
        line.HostWrite(BuildRequest(0x38, {kind, 0xFF, 0x11}));
        EXPECT_EQ(host.NextHex(), "10 02 00 12");
        line.HostWrite(BuildRequest(0x40, {kind}));
        line.HostWrite(BuildRequest(0x40, {static_cast<uint8_t>(kind | 0x80)}));
        ASSERT_TRUE(host.Next(r));
        EXPECT_EQ(ToHex(r.payload), kind == 2 ? "02 FF FF FF FF" : "03 C0");
        ASSERT_TRUE(host.Next(r));
        EXPECT_EQ(ToHex(r.payload), kind == 2 ? "82 FF FF FF FF" : "83 C0");
    }
    line.HostWrite(BuildRequest(0x20, {200}));
    EXPECT_EQ(host.NextHex(), "10 02 00 12");
    line.HostWrite(BuildRequest(0x28, {0}));
    EXPECT_EQ(host.NextHex(), "10 02 00 12");

    ASSERT_TRUE(host.NextData(2, r));
    // The setters run on the test thread while the simulator thread streams, so the check waits
    // for some later frame rather than the next one. Channel states start after the kind byte, so
    // channel 9 is at payload index 10.
    board.SetTouch(9, true); // key G, from another thread while the board streams
    board.SetSlider(300);
    ASSERT_TRUE(WaitUntil([&] { return host.NextData(2, r) && r.payload.at(1 + 9) == 1; }));
    ASSERT_TRUE(host.NextData(3, r));
    // The slider value 300 = 0x012C is the last two payload bytes, high byte first.
    EXPECT_EQ(ToHex({r.payload.begin() + 3, r.payload.end()}), "01 2C");

    // A reset frame from the host stops streaming; only after that is the thread stopped.
    line.HostWrite(Hex("10 01 11"));
    ASSERT_TRUE(WaitUntil([&] { return !board.IsStreaming(); }));
    simulator.Stop();
    EXPECT_FALSE(simulator.IsRunning());
}

TEST(BoardOnAPipe, LineClosedDropsOutputAndReopeningRestartsTheBoard)
{
    boardsim::tPipeEndpoint line;
    tBoardEmulator board;
    tBoardSimulator simulator(board, line);
    // The requests are written before Start, so they wait on the line and are served as soon as
    // the thread runs.
    line.HostWrite(Hex("38 04 02 FF 11 4E 20 02 C8 EA 28 02 00 2A"));
    ASSERT_TRUE(simulator.Start());
    ASSERT_TRUE(WaitUntil([&] { return board.Counters().samples > 0; }));

    // With the host marked absent, the simulator discards output, which DroppedBytes counts,
    // instead of queueing it; closing alone resets nothing.
    line.SetHostPresent(false);
    ASSERT_TRUE(WaitUntil([&] { return simulator.DroppedBytes() > 0; }))
        << "nobody listens, nothing piles up";
    // Empties what was buffered before the host left.
    line.HostReadAll();
    EXPECT_EQ(board.Counters().resets, 0u);

    // With the default reset-on-open, the host's return resets the board once and ends streaming.
    line.SetHostPresent(true);
    ASSERT_TRUE(WaitUntil([&] { return board.Counters().resets == 1; }));
    EXPECT_FALSE(board.IsStreaming());
}

TEST(BoardOnAPipe, KeepsItsStateOnReopenWhenAsked)
{
    boardsim::tPipeEndpoint line;
    tBoardEmulator board;
    // false as the third argument keeps the board's state across a reopen: sampling goes on and no
    // reset is counted.
    tBoardSimulator simulator(board, line, false);
    line.HostWrite(Hex("38 04 02 FF 11 4E 28 02 00 2A"));
    ASSERT_TRUE(simulator.Start());
    ASSERT_TRUE(WaitUntil([&] { return board.IsStreaming(); }));
    line.SetHostPresent(false);
    ASSERT_TRUE(WaitUntil([&] { return simulator.DroppedBytes() > 0; }));
    line.SetHostPresent(true);
    const uint64_t samples = board.Counters().samples;
    ASSERT_TRUE(WaitUntil([&] { return board.Counters().samples > samples + 2; }));
    EXPECT_TRUE(board.IsStreaming());
    EXPECT_EQ(board.Counters().resets, 0u);
}

TEST(BoardOnAPipe, HostThatDoesNotReadLosesFramesNotMemory)
{
    boardsim::tPipeEndpoint line;
    // The host side holds at most 1000 bytes and the test never reads it.
    line.SetHostCapacity(1000);
    boardsim::tBoardIdentity wide;
    wide.channelCount = 1000; // kilobyte frames fill the line quickly
    tBoardEmulator board(wide);
    tBoardSimulator simulator(board, line);
    line.HostWrite(Hex("38 04 02 FF 11 4E 20 02 C8 EA 28 02 00 2A"));
    ASSERT_TRUE(simulator.Start());
    // With 1000 channels, the length byte counts the kind, 1000 states and the checksum (1002),
    // plus the 2 header bytes. Once the bytes produced exceed kMaxPending plus the line's 1000,
    // some of them must have been dropped.
    const uint64_t frameBytes = 2 + 1002;
    ASSERT_TRUE(WaitUntil(
        [&] { return board.Counters().samples * frameBytes > tBoardSimulator::kMaxPending + 1000; }));
    ASSERT_TRUE(WaitUntil([&] { return simulator.DroppedBytes() > 0; }));
    simulator.Stop();
    // Even after the flood, the host side holds no more than its capacity.
    EXPECT_LE(line.HostAvailable(), 1000u);
}

// Opens the board's terminal the way a serial transport does.
int OpenHostSide(const std::string& path)
{
    // Opens non-blocking and without taking the terminal as the controlling one, then sets raw
    // mode at 230400 baud so bytes pass unchanged. Errors from the settings calls are ignored.
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetspeed(&tio, B230400);
    tcsetattr(fd, TCSANOW, &tio);
    return fd;
}

size_t ReadSome(int fd, uint8_t* data, size_t capacity)
{
    pollfd p{fd, POLLIN, 0};
    // Waits up to 5 ms for data; a timeout, an error and end of file all count as 0 bytes.
    if (poll(&p, 1, 5) <= 0)
        return 0;
    const ssize_t n = read(fd, data, capacity);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

class BoardOnAPty : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own adapters folder inside a temporary folder, and TearDown points
        // the directory back to an empty path.
        adapters = folder.Path() + "/adapters";
        virtual_adapters::SetDirectory(adapters);
    }
    void TearDown() override { virtual_adapters::SetDirectory(""); }

    boardsim_test::tTempFolder folder;
    std::string adapters;
};

TEST_F(BoardOnAPty, RegisteredAdapterRoundTripsAndRestartsOnOpen)
{
    boardsim::tPtyEndpoint line;
    std::string error;
    ASSERT_TRUE(line.Open(error)) << error;
    boardsim::tAdapterRegistration registration;
    // Registering serial MDK00042 creates a symlink to the terminal, in a folder left with
    // owner-only permissions.
    ASSERT_TRUE(registration.Register("MDK00042", line.Path(), error)) << error;
    const std::string link = adapters + "/MDK00042";
    EXPECT_EQ(registration.LinkPath(), link);
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), line.Path());
    EXPECT_EQ(fs::status(adapters).permissions() & fs::perms::all, fs::perms::owner_all);

    tBoardEmulator board;
    tBoardSimulator simulator(board, line);
    ASSERT_TRUE(simulator.Start());

    int fd = OpenHostSide(link);
    ASSERT_GE(fd, 0);
    tHost host([&](uint8_t* data, size_t capacity) { return ReadSome(fd, data, capacity); });
    // Four requests in one write: a board type query, enabling kind 2, rate 50 and stream start.
    // The answers come in order: the board type, then three acknowledges.
    const auto request = Hex("08 01 09 38 04 02 FF 11 4E 20 02 32 54 28 02 00 2A");
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    EXPECT_EQ(host.NextHex(), "08 02 02 0C");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host.NextHex(), "10 02 00 12");
    board.SetTouch(0, true);
    tResponse r;
    // Payload index 1 is channel 0's state, just after the kind byte.
    ASSERT_TRUE(WaitUntil([&] { return host.NextData(2, r) && r.payload.at(1) == 1; }));
    // Closing the host side does not stop the simulator; it drops output until the terminal is
    // opened again.
    close(fd);
    // The board streams on into an empty line until a host comes back.
    ASSERT_TRUE(WaitUntil([&] { return simulator.DroppedBytes() > 0; }));

    // A new host finds a board just out of reset and no leftovers of the last session.
    const uint64_t resets = board.Counters().resets;
    // Opening the terminal path directly, not through the link, also starts a new session and
    // resets the board.
    fd = OpenHostSide(line.Path());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitUntil([&] { return board.Counters().resets > resets; }));
    EXPECT_FALSE(board.IsStreaming());
    uint8_t stale[64];
    // Nothing queued before the reset reaches the new host.
    EXPECT_EQ(ReadSome(fd, stale, sizeof stale), 0u);
    tHost again([&](uint8_t* data, size_t capacity) { return ReadSome(fd, data, capacity); });
    // Only the first three bytes of the request, "08 01 09", are sent.
    ASSERT_EQ(write(fd, request.data(), 3), 3);
    EXPECT_EQ(again.NextHex(), "08 02 02 0C");
    close(fd);

    simulator.Stop();
    registration.Remove();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(BoardOnAPty, HostSeesAHangUpWhenTheBoardGoes)
{
    boardsim::tPtyEndpoint line;
    std::string error;
    ASSERT_TRUE(line.Open(error)) << error;
    const int fd = OpenHostSide(line.Path());
    ASSERT_GE(fd, 0);
    // Closing the board's side while the host still holds the terminal must make poll report a
    // hang-up within a second.
    line.Close();
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    EXPECT_NE(p.revents & POLLHUP, 0);
    close(fd);
}

TEST_F(BoardOnAPty, RegistrationRules)
{
    std::string error;
    fs::create_directories(adapters);
    // The test builds the folder itself with owner-only permissions so it can plant entries in it.
    fs::permissions(adapters, fs::perms::owner_all, fs::perm_options::replace);

    // A stale entry of an emulator that died is replaced.
    fs::create_symlink("/dev/pts/does-not-exist", adapters + "/MDK00001");
    boardsim::tAdapterRegistration first;
    ASSERT_TRUE(first.Register("MDK00001", "/dev/null", error)) << error;
    EXPECT_EQ(fs::read_symlink(adapters + "/MDK00001"), "/dev/null");

    // So is one that points at our own terminal: a killed emulator's
    // terminal number, handed out to us again.
    boardsim::tAdapterRegistration again;
    fs::create_symlink("/dev/null", adapters + "/MDK00003");
    ASSERT_TRUE(again.Register("MDK00003", "/dev/null", error)) << error;
    again.Remove();

    // A live entry is someone else's board.
    boardsim::tAdapterRegistration second;
    EXPECT_FALSE(second.Register("MDK00001", "/dev/zero", error));
    EXPECT_NE(error.find("already registered"), std::string::npos) << error;
    EXPECT_EQ(fs::read_symlink(adapters + "/MDK00001"), "/dev/null");

    // Refused are an empty serial, path separators or parent references, a leading dot, a space
    // and a serial 33 characters long; IsValidSerial agrees with Register on each. Letters,
    // digits, '-', '_' and '.' inside the name are accepted.
    for (const char* bad : {"", "../MDK", "a/b", ".hidden", "MDK 1", "123456789012345678901234567890123"}) {
        EXPECT_FALSE(second.Register(bad, "/dev/zero", error)) << bad;
        EXPECT_FALSE(boardsim::tAdapterRegistration::IsValidSerial(bad)) << bad;
    }
    EXPECT_TRUE(boardsim::tAdapterRegistration::IsValidSerial("MDK-0_1.a"));

    // Removal leaves an entry alone that no longer points at our terminal.
    fs::remove(adapters + "/MDK00001");
    fs::create_symlink("/dev/zero", adapters + "/MDK00001");
    // Remove deletes the link only if it still points at the terminal it registered.
    first.Remove();
    EXPECT_TRUE(fs::is_symlink(adapters + "/MDK00001"));

    // A folder others may write into is refused.
    fs::permissions(adapters, fs::perms::all, fs::perm_options::replace);
    EXPECT_FALSE(second.Register("MDK00002", "/dev/zero", error));
    EXPECT_NE(error.find("private"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(adapters + "/MDK00002")));
}

// The program, started with line commands on a pipe.
class BoardProgram : public BoardOnAPty {
protected:
    // Starts the program with stdin from one pipe and stdout into another, passing the test's
    // adapters folder, serial MDK00077 and any extra options. The parent closes the child's ends
    // so that end of file can be seen. It then waits for a complete output line containing "serial
    // port: " and takes the path that follows.
    void Spawn(const std::vector<std::string>& extra)
    {
        int in[2], out[2];
        // O_CLOEXEC keeps the test's own ends out of the child, while adddup2 still gives the
        // child its two, since dup2 clears close-on-exec on the new descriptor.
        ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<std::string> args{MELODECK_BOARDSIM_PROGRAM, "--adapters-dir", adapters, "--serial",
                                      "MDK00077"};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        commands = in[1];
        output = out[0];

        // It says where it is once it is there.
        std::string text;
        ASSERT_TRUE(WaitUntil([&] {
            char buffer[256];
            pollfd p{output, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                const ssize_t n = read(output, buffer, sizeof buffer);
                if (n > 0)
                    text.append(buffer, static_cast<size_t>(n));
            }
            return text.find("serial port: ") != std::string::npos && text.back() == '\n';
        })) << text;
        EXPECT_NE(text.find("serial number: MDK00077\n"), std::string::npos) << text;
        // 13 is the length of "serial port: ", and the path runs to the end of that line.
        const size_t at = text.find("serial port: ") + 13;
        ptyPath = text.substr(at, text.find('\n', at) - at);
    }
    void Send(const std::string& text)
    {
        ASSERT_EQ(write(commands, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reaps the child, closes both pipe ends and clears pid so that TearDown does not kill it
    // again.
    int Finish()
    {
        int status = -1;
        waitpid(pid, &status, 0);
        close(commands);
        close(output);
        pid = -1;
        return status;
    }
    void TearDown() override
    {
        // A program still running after a failed test is killed and reaped before the folder is
        // reset.
        if (pid > 0) {
            kill(pid, SIGKILL);
            Finish();
        }
        BoardOnAPty::TearDown();
    }

    pid_t pid = -1;
    int commands = -1;
    int output = -1;
    std::string ptyPath;
};

TEST_F(BoardProgram, LineCommandsReachTheStreamAndQuitUnregisters)
{
    Spawn({});
    const std::string link = adapters + "/MDK00077";
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), ptyPath);

    const int fd = OpenHostSide(link);
    ASSERT_GE(fd, 0);
    tHost host([&](uint8_t* data, size_t capacity) { return ReadSome(fd, data, capacity); });
    const auto request = Hex("38 04 02 FF 11 4E 38 04 03 FF 11 4F 20 02 64 86 28 02 00 2A");
    ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    // "bogus" cannot be parsed, yet the stream must still reflect the earlier commands: wheel 180
    // = 0x00B4 and slider 7 appear in the kind 3 payload.
    Send("touch 20 1\nwheel 180\nslider 7\nbogus\n");
    tResponse r;
    EXPECT_TRUE(WaitUntil([&] { return host.NextData(2, r) && r.payload.at(1 + 20) == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return host.NextData(3, r) && ToHex(r.payload) == "03 00 B4 00 07"; }));
    close(fd);

    // quit ends the program with status 0 and removes its link.
    Send("quit\n");
    const int status = Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(BoardProgram, SignalsEndItAndUnregister)
{
    // Each signal is sent to a fresh process, and each must end it with exit status 0 and
    // unregister the serial.
    for (const int sig : {SIGTERM, SIGINT}) {
        Spawn({"--no-reset-on-open"});
        ASSERT_TRUE(fs::is_symlink(adapters + "/MDK00077"));
        ASSERT_EQ(kill(pid, sig), 0);
        const int status = Finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << sig << ": " << status;
        EXPECT_FALSE(fs::exists(fs::symlink_status(adapters + "/MDK00077"))) << "signal " << sig;
    }
}

TEST_F(BoardProgram, EndOfInputEndsItWhenAsked)
{
    Spawn({"--exit-on-eof"});
    // With --exit-on-eof, closing stdin ends the program; commands is set to -1 so that Finish
    // does not close the real descriptor twice.
    close(commands);
    commands = -1;
    const int status = Finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(fs::exists(fs::symlink_status(adapters + "/MDK00077")));
}

TEST_F(BoardOnAPty, VersionAndHelpAnswerAndEndWithoutABoard)
{
    // Runs through a shell with stdin from /dev/null. Both options must print, exit 0 and leave
    // the adapters folder uncreated.
    for (const std::string option : {"--version", "--help"}) {
        const std::string command = std::string(MELODECK_BOARDSIM_PROGRAM) + " --adapters-dir '" + adapters +
                                    "' " + option + " </dev/null";
        std::string out;
        EXPECT_EQ(test_support::RunCommand(command, out), 0) << option;
        if (option == "--version")
            EXPECT_EQ(out, "melodeck-boardsim " MELODECK_VERSION "\n");
        else
            EXPECT_EQ(out.rfind("usage: melodeck-boardsim", 0), 0u) << out;
        EXPECT_FALSE(fs::exists(adapters)) << option << " registered an adapter";
    }
}

} // namespace
