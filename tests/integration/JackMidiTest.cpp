// Melodeck for other programs, checked with real clients: a private JACK
// server (jackd -d dummy) and its own tools see our port, hear a touch and the
// clicks on their frames; a JACK program's input is listed and connected to
// when chosen; without a server nothing is offered and nothing is said.

#include "engine/KeyboardWorker.h"
#include "link/VirtualAdapters.h"
#include "midi/JackMidiPorts.h"
#include "midi/MidiOutput.h"
#include "midi/OwnMidiPort.h"
#include "midi/RtMidiPorts.h"
#include "tests/integration/EngineTestBoard.h"
#include "tests/support/BoardsimTestHelpers.h"
#include "tests/support/JackServer.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine_test::WaitUntil;

constexpr unsigned kKeyC = 5; // touch channel of key C

std::string ShellOutput(const std::string& command)
{
    std::string out;
    test_support::RunCommand(command, out);
    return out;
}

std::vector<std::wstring> DeviceNames()
{
    std::vector<std::wstring> names;
    for (uint32_t i = 0; i < CMidiOutput::GetNumDevices(); ++i) {
        std::wstring name;
        EXPECT_TRUE(CMidiOutput::GetDeviceName(i, name));
        names.push_back(name);
    }
    return names;
}

// The id of the device of this name; -1 when there is none.
int DeviceId(const std::wstring& name)
{
    const auto names = DeviceNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<int>(i);
    }
    return -1;
}

// jack_midi_dump as a client of the test's server, writing into a file.
class tMidiDump {
public:
    tMidiDump(const std::string& folder, const std::string& client, bool absolute) : client_(client)
    {
        path_ = folder + "/" + client + ".txt";
        pid_ = fork();
        if (pid_ == 0) {
            const int out = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            if (absolute)
                execlp("stdbuf", "stdbuf", "-oL", "jack_midi_dump", "-a", client.c_str(),
                       static_cast<char*>(nullptr));
            else
                execlp("stdbuf", "stdbuf", "-oL", "jack_midi_dump", client.c_str(),
                       static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~tMidiDump()
    {
        if (pid_ > 0) {
            // SIGINT lets jack_midi_dump close its client. SIGTERM kills it
            // with the client open: jackd then dies of SIGPIPE when it stops,
            // and its place in JACK's machine-wide table of 8 servers stays
            // taken (jackd answers "Too many servers already active").
            kill(pid_, SIGINT);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string Port() const { return client_ + ":input"; }
    bool WaitReady() const
    {
        return WaitUntil(
            [&] { return ShellOutput("jack_lsp 2>/dev/null").find(Port()) != std::string::npos; });
    }
    std::string Text() const
    {
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool WaitFor(const std::string& bytes) const
    {
        return WaitUntil([&] { return Text().find(bytes) != std::string::npos; });
    }

private:
    std::string client_;
    std::string path_;
    pid_t pid_ = -1;
};

class JackMidi : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.WaitReady()) << "jackd -d dummy did not start (package jackd2)";
        // A look that found no server (JackMidiWithoutAServer) keeps the next
        // ones from asking again for a moment.
        ASSERT_TRUE(WaitUntil([] { return midisys::JackServerRunning(); }));
    }

    test_support::tTempFolder folder;
    test_support::tJackServer server;
};

TEST_F(JackMidi, ListsOurPortAndTheServersMidiInputsByTheirJackNames)
{
    tMidiDump dump(folder.Path(), "dumpa", false);
    // JACK names are UTF-8 bytes: they show as the characters they spell.
    tMidiDump named(folder.Path(), "dump-K\xC3\xB6rg \xE9\x8D\xB5", false);
    ASSERT_TRUE(dump.WaitReady());
    ASSERT_TRUE(named.WaitReady());
    const auto names = DeviceNames();
    EXPECT_NE(std::find(names.begin(), names.end(), midisys::tOwnMidiPortDevice::kName), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"dumpa:input"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), L"dump-K\u00F6rg \u9375:input"), names.end());
    for (const auto& name : names)
        EXPECT_NE(name.rfind(L"melodeck:", 0), 0u) << "our own port is no destination";
    // Listing is no choosing: the port appears when the device is opened.
    EXPECT_EQ(ShellOutput("jack_lsp 2>/dev/null").find("melodeck:out"), std::string::npos);
}

TEST_F(JackMidi, AProgramThatTakesOurPortHearsATouch)
{
    virtual_adapters::SetDirectory(folder.Path() + "/adapters");
    tMidiDump dump(folder.Path(), "dumpb", false);
    ASSERT_TRUE(dump.WaitReady());
    {
        CKeyboardWorker worker;
        const int id = DeviceId(midisys::tOwnMidiPortDevice::kName);
        ASSERT_GE(id, 0);
        ASSERT_TRUE(worker.engine.OpenMidiOutput(static_cast<uint32_t>(id)));
        EXPECT_NE(ShellOutput("jack_lsp -t 2>/dev/null").find("melodeck:out\n\t8 bit raw midi"),
                  std::string::npos);
        ASSERT_EQ(std::system(("jack_connect melodeck:out " + dump.Port() + " 2>/dev/null").c_str()), 0);

        engine_test::tTestBoard board({}, engine_test::tRoute::SerialPort, "JCK0001");
        CKeyboardWorkerThread thread;
        ASSERT_TRUE(thread.Start(worker));
        ASSERT_TRUE(thread.RequestConnect(board.Name()));
        board.Board().SetTouch(kKeyC, true);
        EXPECT_TRUE(dump.WaitFor(": 90 3c 7f")) << dump.Text();
        board.Board().SetTouch(kKeyC, false);
        EXPECT_TRUE(dump.WaitFor(": 80 3c")) << dump.Text();
        thread.Stop();
        worker.engine.CloseMidiOutput();
    }
    virtual_adapters::SetDirectory("");
}

TEST_F(JackMidi, ChoosingAJackInputConnectsToItUntilTheOutputCloses)
{
    tMidiDump dump(folder.Path(), "dumpc", false);
    ASSERT_TRUE(dump.WaitReady());
    const int id = DeviceId(L"dumpc:input");
    ASSERT_GE(id, 0);
    CMidiOutput out;
    ASSERT_TRUE(out.Open(static_cast<uint32_t>(id)));
    const std::string connected = "melodeck:out\n   dumpc:input";
    EXPECT_NE(ShellOutput("jack_lsp -c 2>/dev/null").find(connected), std::string::npos)
        << ShellOutput("jack_lsp -c");
    ASSERT_TRUE(out.SendNote(1, 0, 0x3C, 0x7F));
    EXPECT_TRUE(dump.WaitFor(": 90 3c 7f")) << dump.Text();
    ASSERT_TRUE(out.Close());
    EXPECT_EQ(ShellOutput("jack_lsp -c 2>/dev/null").find(connected), std::string::npos);
}

TEST_F(JackMidi, VolumeAndClicksReachAProgramThatTakesOurPort)
{
    tMidiDump dump(folder.Path(), "dumpd", false);
    ASSERT_TRUE(dump.WaitReady());
    const int id = DeviceId(midisys::tOwnMidiPortDevice::kName);
    ASSERT_GE(id, 0);
    CMidiOutput out;
    ASSERT_TRUE(out.Open(static_cast<uint32_t>(id)));
    ASSERT_EQ(std::system(("jack_connect melodeck:out " + dump.Port() + " 2>/dev/null").c_str()), 0);
    // 300 beats a minute: 37.5 periods apart, so the clicks fall all over
    // the period. The dummy driver's frame clock does not keep wall time on
    // a busy machine, so the frames within each period are what is judged:
    // clicks piled at frame 0 would all print 0.
    // The device volume reaches the program as channel volume, on the
    // keys' channel and the clicks' alike.
    ASSERT_TRUE(out.SetVolume(0x8000, 0x4000));
    EXPECT_TRUE(dump.WaitFor(": b0 07 3f")) << dump.Text();
    EXPECT_TRUE(dump.WaitFor(": b9 07 3f")) << dump.Text();
    ASSERT_TRUE(out.SetMetronomeTempo(300));
    ASSERT_TRUE(out.StartMetronome());
    const std::regex click(R"(^\s*(\d+): 99 [0-9a-f]{2} [1-7][0-9a-f])");
    std::vector<int> offsets;
    const auto read = [&] {
        offsets.clear();
        std::istringstream lines(dump.Text());
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, m, click))
                offsets.push_back(std::stoi(m[1]));
        }
        return offsets.size() >= 12;
    };
    ASSERT_TRUE(WaitUntil(read)) << dump.Text();
    out.StopMetronome();
    out.Close();
    std::set<int> distinct;
    size_t offZero = 0;
    for (int offset : offsets) {
        EXPECT_LT(offset, test_support::tJackServer::kPeriod);
        distinct.insert(offset);
        offZero += offset != 0 ? 1 : 0;
    }
    EXPECT_GE(offZero * 3, offsets.size() * 2) << dump.Text();
    EXPECT_GE(distinct.size(), 4u) << dump.Text();
}

// Captures what this process writes to stderr meanwhile.
class tStderrCapture {
public:
    tStderrCapture()
    {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~tStderrCapture()
    {
        Text();
        std::fclose(file_);
    }
    std::string Text()
    {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text.push_back(static_cast<char>(c));
        return text;
    }

private:
    std::FILE* file_;
    int saved_;
};

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(JackMidi, WhenTheServerDiesAndReturnsItSaysSoOnceAndTakesItsPortAndDestinationBack)
{
    auto dump = std::make_unique<tMidiDump>(folder.Path(), "dumpe", false);
    ASSERT_TRUE(dump->WaitReady());
    const int id = DeviceId(L"dumpe:input");
    ASSERT_GE(id, 0);
    CMidiOutput out;
    ASSERT_TRUE(out.Open(static_cast<uint32_t>(id)));
    ASSERT_TRUE(out.SendNote(1, 0, 0x3C, 0x7F));
    ASSERT_TRUE(dump->WaitFor(": 90 3c 7f")) << dump->Text();

    tStderrCapture capture;
    // A crash: the server and its clients go at once.
    server.Kill();
    dump.reset();
    // Sending meanwhile neither blocks nor piles up anything.
    for (int i = 0; i < 50; ++i) {
        out.SendNote(1, 0, 0x40, 0x7F);
        out.SendNote(0, 0, 0x40, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    server.Start();
    ASSERT_TRUE(server.WaitReady());
    const auto back = std::chrono::steady_clock::now();
    tMidiDump again(folder.Path(), "dumpe", false);
    ASSERT_TRUE(again.WaitReady());
    const std::string connected = "melodeck:out\n   dumpe:input";
    EXPECT_TRUE(WaitUntil(
        [&] { return ShellOutput("jack_lsp -c 2>/dev/null").find(connected) != std::string::npos; }, 10000))
        << ShellOutput("jack_lsp -c");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - back).count();
    std::printf("port and connection back %.0f ms after the server answered\n", ms);
    ASSERT_TRUE(out.SendNote(1, 0, 0x3E, 0x7F));
    EXPECT_TRUE(again.WaitFor(": 90 3e 7f")) << again.Text();
    out.Close();
    const std::string said = capture.Text();
    EXPECT_EQ(Occurrences(said, "JACK server went away"), 1u) << said;
    EXPECT_EQ(Occurrences(said, "JACK server is back"), 1u) << said;
}

TEST(JackMidiWithoutAServer, OffersNeitherOurPortNorJackInputsAndSaysNothing)
{
    setenv("JACK_DEFAULT_SERVER", ("melodeck-none-" + std::to_string(getpid())).c_str(), 1);
    tStderrCapture capture;
    const auto names = DeviceNames();
    EXPECT_FALSE(midisys::JackServerRunning());
    EXPECT_EQ(midisys::OpenJackOwnPort(), nullptr);
    const std::string said = capture.Text();
    EXPECT_EQ(said, "");
    const bool offered =
        std::find(names.begin(), names.end(), midisys::tOwnMidiPortDevice::kName) != names.end();
    EXPECT_EQ(offered, midisys::AlsaSequencerPresent());
    unsetenv("JACK_DEFAULT_SERVER");
}

TEST(AlsaOwnPort, IsASequencerPortNamedMelodeckThatOthersSubscribeTo)
{
    if (!midisys::AlsaSequencerPresent())
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
    auto port = midisys::OpenAlsaOwnPort();
    ASSERT_NE(port, nullptr);
    std::ifstream in("/proc/asound/seq/clients");
    std::stringstream clients;
    clients << in.rdbuf();
    EXPECT_NE(clients.str().find("\"Melodeck\""), std::string::npos) << clients.str();
    EXPECT_TRUE(port->Send(0x7F3C90, 0));
}

} // namespace
