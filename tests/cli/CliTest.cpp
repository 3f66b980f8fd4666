// melodeck-cli as a user runs it, against an emulated board on a pty.

#include "MelodeckVersion.h"
#include "link/SerialPort.h"
#include "link/VirtualAdapters.h"
#include "midi/FluidSynthSink.h"
#include "midi/MidiFile.h"
#include "midi/WavFile.h"
#include "tests/integration/EngineTestBoard.h"
#include "tests/support/BoardsimTestHelpers.h"
#include "tests/support/PtyPair.h"
#include "tests/support/RunCommand.h"

#include "tests/support/Onsets.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using engine_test::tRoute;
using engine_test::tTestBoard;

// exitCode stays -1 unless RunCommand sets it. out is the tool's standard output and err its
// standard error.
struct tRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Each test gets its own temporary folder and points the virtual adapters under it, so boards made
// by one test are never seen by another.
class CliTest : public testing::Test {
protected:
    // The adapters land under the folder that Run and Start pass to the tool as XDG_RUNTIME_DIR.
    CliTest() { virtual_adapters::SetDirectory(folder.Path() + "/melodeck/adapters"); }
    // Clearing the directory keeps later code from using a folder that is removed with the
    // fixture.
    ~CliTest() override { virtual_adapters::SetDirectory(""); }

    // Runs the tool with the adapters folder of this test; wrapper, if any,
    // runs it (as another user, say).
    tRun Run(const std::string& args, const std::string& wrapper = "")
    {
        const std::string errFile = folder.Path() + "/stderr";
        // Standard error is redirected to a file because RunCommand captures only standard output.
        // With an empty wrapper, only an extra space is left before the tool path.
        const std::string command = "XDG_RUNTIME_DIR='" + folder.Path() + "' " + wrapper +
                                    " " MELODECK_CLI " " + args + " 2>'" + errFile + "'";
        tRun run;
        run.exitCode = test_support::RunCommand(command, run.out);
        char buffer[4096];
        size_t n;
        // If the stderr file cannot be opened, err stays empty.
        if (FILE* err = std::fopen(errFile.c_str(), "r")) {
            while ((n = fread(buffer, 1, sizeof buffer, err)) > 0)
                run.err.append(buffer, n);
            std::fclose(err);
        }
        return run;
    }

    // Starts the tool with the adapters folder of this test and leaves it
    // running; its standard output goes to outPath when one is given. The
    // process id, or 0 when it could not be started.
    pid_t Start(std::vector<std::string> args, const std::string& outPath = "")
    {
        // argv[0] is the tool path.
        args.insert(args.begin(), MELODECK_CLI);
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which lives until posix_spawn returns.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child gets this one variable as its entire environment. It inherits nothing else
        // from the test process.
        std::string env = "XDG_RUNTIME_DIR=" + folder.Path();
        char* envp[] = {env.data(), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        if (!outPath.empty())
            posix_spawn_file_actions_addopen(&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, MELODECK_CLI, &files, nullptr, argv.data(), envp);
        posix_spawn_file_actions_destroy(&files);
        // A failed spawn returns 0, which the callers reject with ASSERT_GT.
        return spawned == 0 ? pid : 0;
    }

    boardsim_test::tTempFolder folder;
};

TEST_F(CliTest, InfoPrintsTheBoardsIdentityByAdapterOrTerminalPath)
{
    boardsim::tBoardIdentity identity;
    identity.firmwareMajor = 2;
    identity.firmwareMinorBcd = 0x05;
    // The same board identity is checked through both routes: the adapter by its serial name, and
    // the serial port by the pty path that board.Name gives.
    for (tRoute route : {tRoute::Adapter, tRoute::SerialPort}) {
        tTestBoard board(identity, route, "CLI0001");
        // A terminal path is not listed until the tool registers it.
        const std::string name =
            route == tRoute::Adapter ? "CLI0001" : std::filesystem::path(board.Name()).string();
        const tRun run = Run("info " + name);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // The firmware minor byte 0x05 prints as "05", next to major 2.
        EXPECT_EQ(run.out,
                  "device: " + name +
                      "\nfirmware: 2.05\nboard type: 2\nchannels: 32\nsliders: 2\nsample rate: 10..200\n");
    }
}

TEST_F(CliTest, InfoNamesTheCheckARefusedBoardFails)
{
    boardsim::tBoardIdentity identity;
    identity.channelCount = 31;
    // A channel count other than 32 makes the tool refuse the board. The refusal text must name
    // the check that failed.
    tTestBoard board(identity, tRoute::Adapter, "CLI0002");
    const tRun run = Run("info CLI0002");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "melodeck-cli: the device on CLI0002 is not a Melodeck keyboard board: is the right "
                       "port chosen? (board refused: channel count is not 32)\n");

    // An unknown name fails with a different message from a refused board.
    const tRun missing = Run("info NOSUCH");
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find(" is not among the devices: is the board plugged in"), std::string::npos)
        << missing.err;
}

TEST_F(CliTest, PlayPrintsTheNoteOfATouch)
{
    tTestBoard board({}, tRoute::Adapter, "CLI0003");
    // The tool blocks for up to 4 seconds, so it runs on another thread while this one drives the
    // board.
    auto play =
        std::async(std::launch::async, [&] { return Run("play CLI0003 --midi none --print --seconds 4"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Touches are made only once the tool has started the stream. Otherwise they would come before
    // anything listens.
    while (!board.Board().IsStreaming() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(board.Board().IsStreaming());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    board.Board().SetTouch(5, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    board.Board().SetTouch(5, false);
    const tRun run = play.get();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::regex line(
        R"(\d+\.\d{6} (msg [0-9A-F]{2} [0-9A-F]{2}( [0-9A-F]{2})?|volume [0-9A-F]{4} [0-9A-F]{4}|tempo \d+|click [0-9A-F]{2} [0-9A-F]{2} [0-9A-F]{2}))");
    std::istringstream lines(run.out);
    std::string text;
    bool noteOn = false, noteOff = false, program = false;
    while (std::getline(lines, text)) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
        // The touch on channel 5 must yield note-on 90 3C 7F, and its release note-off 80 3C 00.
        noteOn |= text.ends_with(" msg 90 3C 7F");
        noteOff |= text.ends_with(" msg 80 3C 00");
        program |= text.ends_with(" msg C0 00");
    }
    EXPECT_TRUE(noteOn) << run.out;
    EXPECT_TRUE(noteOff);
    EXPECT_TRUE(program) << "a program change carries one data byte";
}

TEST_F(CliTest, PlayFailsWithAReasonWhenTheBoardCannotBeReached)
{
    const tRun run = Run("play NOSUCH --midi none --seconds 1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot connect to NOSUCH"), std::string::npos) << run.err;

    // A settings file that cannot be read is reported as such. Nothing in the output says whether
    // the board was reached.
    const tRun settings = Run("play NOSUCH --midi none --settings '" + folder.Path() + "/absent.set'");
    EXPECT_EQ(settings.exitCode, 1);
    EXPECT_NE(settings.err.find("cannot be read"), std::string::npos) << settings.err;
}

// The board goes away mid-play and comes back under the same name: play goes
// on, says so, and plays the returned board. Each step waits for what play
// prints, not for a guess at how long a reconnect takes.
TEST_F(CliTest, PlaySaysWhenTheLinkGoesDownAndComesUpAgain)
{
    const std::string link = folder.Path() + "/board-line";
    const std::string outPath = folder.Path() + "/play-out";
    // Re-reads the whole output file each time, because the tool keeps writing to it while it
    // runs.
    auto printed = [&] {
        std::ifstream in(outPath);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (tRoute route : {tRoute::Adapter, tRoute::SerialPort}) {
        SCOPED_TRACE(route == tRoute::Adapter ? "adapter" : "serial port");
        // The board is held by pointer so it can be destroyed and rebuilt under the same name and
        // link path.
        auto board = std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, route, "CLI0004", true, link);
        const std::string name = std::filesystem::path(board->Name()).string();
        const pid_t pid = Start({"play", name, "--midi", "none", "--print"}, outPath);
        ASSERT_GT(pid, 0);

        const std::string downLine = " link down " + name + "\n", upLine = " link up " + name + "\n";
        // Each wait runs only if the step before it succeeded, so one failure does not sit through
        // every later timeout. The process is still stopped and reaped below before the
        // expectations are checked.
        const bool streamed = engine_test::WaitUntil([&] { return board->Board().IsStreaming(); });
        board->Vanish();
        const bool down =
            streamed && engine_test::WaitUntil([&] { return printed().find(downLine) != std::string::npos; });
        board = std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, route, "CLI0004", true, link);
        const bool up =
            down && engine_test::WaitUntil([&] { return printed().find(upLine) != std::string::npos; });
        if (up)
            board->Board().SetTouch(5, true);
        const bool played =
            up && engine_test::WaitUntil([&] {
                const std::string out = printed();
                const size_t u = out.find(upLine);
                // The note-on is searched only after the link-up line, so it must come from the
                // rebuilt board.
                return u != std::string::npos && out.find(" msg 90 3C 7F", u) != std::string::npos;
            });
        // After SIGINT the tool is expected to exit with status 0.
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string out = printed();
        EXPECT_TRUE(streamed);
        EXPECT_TRUE(down) << out;
        EXPECT_TRUE(up) << out;
        EXPECT_TRUE(played) << "the returned board plays\n" << out;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The down line must be printed before the up line.
        EXPECT_LT(out.find(downLine), out.find(upLine));
    }
}

TEST_F(CliTest, APortWithNothingOnItSaysSoInWords)
{
    PtyPair silent; // a terminal nobody answers on, like a serial port with no board
    ASSERT_TRUE(silent.Ok());
    const tRun run = Run("info " + silent.SlavePath());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "melodeck-cli: no answer from a board on " + silent.SlavePath() +
                           ": is it connected and powered? (cannot read the device information, code 259)\n");
}

TEST_F(CliTest, APortThatDoesNotOpenSaysWhatToDo)
{
    tTestBoard board({}, tRoute::SerialPort, "CLI0005");
    const std::string path = std::filesystem::path(board.Name()).string();
    {
        // Held by another program.
        tCommunicationSerialPort other(board.Name());
        // The port is held open by this object until the end of the block, so the tool finds it in
        // use.
        tStatus s;
        other.Open(0, s);
        ASSERT_EQ(s.Code(), 0);
        const tRun run = Run("info " + path);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("melodeck-cli: " + path + " is in use by another program."), std::string::npos)
            << run.err;
    }
    // Not the user's to open: root is let in anyway, so the tool runs as nobody then.
    std::string wrapper;
    // Root ignores file modes, so as root the port is made owner-only and the tool runs under
    // another user and group. For any other user, mode 0 is enough to deny access.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
        wrapper = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    } else {
        ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    }
    const tRun run = Run("play " + path + " --midi none --seconds 1", wrapper);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("You are not allowed to open " + path), std::string::npos) << run.err;
    // The permission message must also give the command that adds the user to the dialout group.
    EXPECT_NE(run.err.find("sudo usermod -aG dialout $USER"), std::string::npos) << run.err;
}

// Settings files named as a user's folders may be: letters outside ASCII
// and spaces. What --settings loads, --save-settings writes back unchanged.
TEST_F(CliTest, SettingsFilesUnderAnyNameComeBackByteIdentical)
{
    tTestBoard board({}, tRoute::Adapter, "CLI0005");
    // Selected preset 6, programs 40..51, time signature 1, notes 60 and 61, volume 100.
    std::string bytes = {6, 12};
    // Appends twelve bytes, 40 through 51.
    for (char program = 40; program < 52; ++program)
        bytes.push_back(program);
    // Brace-initialising from a list of chars keeps the zero bytes, where a string literal would
    // stop at the first one. This gives 2 + 12 + 7 = 21 bytes.
    bytes += std::string{1, 0, 0, 0, 60, 61, 100};
    for (const char* name : {"Música é", "Grüße ü", "日本 設定", "with space"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path dir = std::filesystem::path(folder.Path()) / name;
        std::filesystem::create_directories(dir);
        const std::filesystem::path in = dir / (std::string(name) + " in.set");
        const std::filesystem::path out = dir / (std::string(name) + " out.set");
        std::ofstream(in, std::ios::binary) << bytes;
        // The paths are single-quoted so that names with spaces reach the tool as one argument
        // each.
        const tRun run = Run("play CLI0005 --midi none --seconds 0.2 --settings '" + in.string() +
                             "' --save-settings '" + out.string() + "'");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::ifstream written(out, std::ios::binary);
        // The written file must equal the input byte for byte.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), bytes);
    }
}

TEST_F(CliTest, ADeviceNameItCannotConvertEndsWithAReason)
{
    const tRun run = Run("info '" + folder.Path() + "/Música é'");
    EXPECT_EQ(run.exitCode, 1);
    // rfind(…, 0) == 0 checks that stderr starts with the tool's prefix. Only the prefix is
    // checked.
    EXPECT_EQ(run.err.rfind("melodeck-cli: ", 0), 0u) << run.err;
}

// Plays the board for a moment with a touch, and ends play the given way.
TEST_F(CliTest, PlayRecordsWhatItPlaysIntoFilesThatAreWholeHoweverItEnds)
{
    if (midisys::FindSynthSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed: no embedded synth to record";
    struct Case {
        const char* how;
        int signal; // 0: by --seconds
    };
    // A signal of 0 means the tool stops by --seconds. Any other value is sent to the process to
    // stop it.
    const Case cases[] = {{"after N seconds", 0}, {"on SIGINT", SIGINT}, {"on SIGTERM", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        tTestBoard board({}, tRoute::Adapter, "CLI0006");
        // Latin, CJK and emoji in the names: the files come out under them.
        const std::string wav = folder.Path() + "/Étude 録音 🎹.wav";
        const std::string mid = folder.Path() + "/Étude 録音 🎹.mid";
        std::vector<std::string> args = {"play", "CLI0006", "--record-wav", wav, "--record-midi", mid};
        if (c.signal == 0)
            args.insert(args.end(), {"--seconds", "3"});
        // No outPath is given, so the tool's output goes to the test's own standard output.
        const pid_t pid = Start(args);
        ASSERT_GT(pid, 0);

        ASSERT_TRUE(engine_test::WaitUntil([&] { return board.Board().IsStreaming(); }));
        // The waits give a touch of about 300 ms with quiet on both sides, so exactly one onset
        // should show in the audio.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        board.Board().SetTouch(5, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        board.Board().SetTouch(5, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (c.signal != 0)
            kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        midisys::tWavContents sound;
        ASSERT_TRUE(midisys::ReadWavFile(wav, sound)) << "a whole WAV file";
        EXPECT_EQ(sound.sampleRate, 48000u);
        EXPECT_EQ(sound.channels, 2);
        EXPECT_EQ(sound.bitsPerSample, 16);
        int16_t peak = 0;
        for (int16_t v : sound.samples)
            peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
        // Below this peak the recording would be near-silent, meaning the note did not sound.
        EXPECT_GT(peak, 300) << "the note sounds in it";

        midisys::tMidiFileContents file;
        ASSERT_TRUE(midisys::ReadMidiFile(mid, file)) << "a whole MIDI file";
        EXPECT_EQ(file.format, 0);
        EXPECT_EQ(file.division, 480);
        int64_t on = -1, off = -1;
        for (const auto& e : file.events) {
            if (e.bytes == std::vector<uint8_t>{0x90, 0x3C, 0x7F})
                on = midisys::MidiFileTimeOfTick(file, e.tick);
            if (e.bytes == std::vector<uint8_t>{0x80, 0x3C, 0x00})
                off = midisys::MidiFileTimeOfTick(file, e.tick);
        }
        ASSERT_GE(on, 0) << "the note on is in it";
        EXPECT_GT(off, on) << "and its note off after it";
        // One timeline: the note sounds in the WAV file where the MIDI file
        // has it, though the synth began some time after the take (it loads
        // its SoundFont first). Within the period of the stand-in that takes
        // the frames, and FluidSynth's block.
        std::vector<int16_t> left(sound.samples.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = sound.samples[2 * i];
        const auto onsets = test_support::MonitorOnsets(left, 48000);
        ASSERT_EQ(onsets.size(), 1u);
        // Onset sample indices are turned into microseconds to compare with the MIDI time. For
        // example, sample 48000 is 1,000,000 µs, and up to 5 ms of difference is allowed.
        EXPECT_NEAR(double(onsets[0]) * 1e6 / 48000, double(on), 5000.0);
    }
}

TEST_F(CliTest, PlayRefusesARecordingItCannotWriteBeforeAnythingPlays)
{
    tTestBoard board({}, tRoute::Adapter, "CLI0007");
    const std::string nowhere = folder.Path() + "/no/such/folder/x";
    // Both options are checked against a folder that does not exist. The error must start the
    // stderr text.
    for (const std::string option : {"--record-wav", "--record-midi"}) {
        const tRun run = Run("play CLI0007 " + option + " '" + nowhere + "' --seconds 1");
        EXPECT_EQ(run.exitCode, 1) << option;
        EXPECT_EQ(run.err.rfind("melodeck-cli: cannot write " + nowhere + ": ", 0), 0u) << run.err;
    }
    // The request counter stays at zero, which shows the refusal came before any contact with the
    // board.
    EXPECT_EQ(board.Board().Counters().requests, 0u) << "the board was never asked anything";
    const tRun both = Run("play CLI0007 --midi none --record-wav '" + folder.Path() + "/x.wav'");
    // Exit code 2 is the usage failure. Recording WAV while --midi is none is rejected.
    EXPECT_EQ(both.exitCode, 2) << "the recording plays through the embedded synth";
}

// Linux lets a program write on into a file whose folder is gone: play
// says at once that the recording failed, plays on, and says at the end
// what was kept.
TEST_F(CliTest, PlaySaysAtOnceWhenTheRecordingsFolderIsRemoved)
{
    tTestBoard board({}, tRoute::Adapter, "CLI0008");
    const std::filesystem::path takes = std::filesystem::path(folder.Path()) / "takes";
    std::filesystem::create_directory(takes);
    const std::string mid = (takes / "t.mid").string();
    auto run = std::async(std::launch::async, [&] {
        return Run("play CLI0008 --midi none --record-midi '" + mid + "' --seconds 4");
    });
    // Waits up to 5 s for the tool to create the file, then lets it write for 300 ms before the
    // folder is removed.
    for (int i = 0; i < 500 && !std::filesystem::exists(mid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(mid));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::remove_all(takes);
    const tRun done = run.get();
    EXPECT_EQ(done.exitCode, 1) << done.err;
    // The tool must report the failure while playing and keep going, and the overall exit code is
    // still 1.
    const size_t told = done.err.find("melodeck-cli: recording failed, playing goes on: cannot find " + mid +
                                      ": the file or its folder was removed");
    // The kept length is matched only up to "0:0", so any short duration passes.
    const size_t atEnd = done.err.find("melodeck-cli: the recording is incomplete: t.mid: kept 0:00 of 0:0");
    EXPECT_NE(told, std::string::npos) << done.err;
    EXPECT_NE(atEnd, std::string::npos) << done.err;
    // The failure message must come before the end-of-play summary.
    EXPECT_LT(told, atEnd) << "told when it happened, before play ended";
    // The stderr text is echoed so the messages show in the test log.
    std::printf("%s", done.err.c_str());
}

TEST_F(CliTest, EveryCommandExplainsItself)
{
    for (const char* command : {"devices", "midi-devices", "info", "play", "monitor"}) {
        const tRun run = Run(std::string(command) + " --help");
        EXPECT_EQ(run.exitCode, 0) << command;
        // Each usage text must begin with the name of its own command.
        EXPECT_EQ(run.out.rfind(std::string("usage: melodeck-cli ") + command, 0), 0u) << run.out;
    }
    // Both no command and an unknown command exit with code 2.
    EXPECT_EQ(Run("").exitCode, 2);
    EXPECT_EQ(Run("bogus").exitCode, 2);
}

TEST_F(CliTest, VersionIsTheProjectsAndTheUsageNamesIt)
{
    const tRun version = Run("--version");
    EXPECT_EQ(version.exitCode, 0);
    // The printed version must equal the project's version string exactly.
    EXPECT_EQ(version.out, "melodeck-cli " MELODECK_VERSION "\n");
    const tRun usage = Run("--help");
    EXPECT_EQ(usage.exitCode, 0);
    EXPECT_NE(usage.out.find("melodeck-cli --version"), std::string::npos) << usage.out;
    // Only as the command: after one it is an unknown option.
    EXPECT_EQ(Run("devices --version").exitCode, 2);
}

} // namespace
