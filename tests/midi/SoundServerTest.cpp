// The embedded synth on a real sound server: a private PulseAudio server that
// this test starts in a folder of its own, with a null sink whose monitor is
// recorded. Skipped only where pulseaudio is not installed.

#include "midi/FluidSynthSink.h"
#include "midi/MidiFile.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSystem.h"
#include "midi/PlayerThread.h"
#include "midi/RecordingFiles.h"
#include "midi/WavFile.h"
#include "support/Onsets.h"
#include "support/PipeWireServer.h"
#include "support/PulseServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace midisys;
using test_support::tMonitorRecorder;
using test_support::tPipeWireServer;
using test_support::tPulseServer;

namespace {

constexpr int kRate = 48000;
constexpr uint8_t kWoodBlock = 115;

uint32_t Message(uint8_t status, uint8_t d1, uint8_t d2 = 0)
{
    return status | uint32_t(d1) << 8 | uint32_t(d2) << 16;
}

std::vector<size_t> Onsets(const std::vector<int16_t>& left)
{
    return test_support::MonitorOnsets(left, kRate);
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The servers a desktop runs: PulseAudio, PipeWire with our native stream,
// and PipeWire's PulseAudio service with our PulseAudio stream.
enum class tServerKind { PulseAudio, PipeWire, PipeWirePulse };

std::string KindName(const ::testing::TestParamInfo<tServerKind>& info)
{
    switch (info.param) {
    case tServerKind::PulseAudio:
        return "PulseAudio";
    case tServerKind::PipeWire:
        return "PipeWire";
    case tServerKind::PipeWirePulse:
        return "PipeWirePulse";
    }
    return "?";
}

class SoundServerTest : public ::testing::TestWithParam<tServerKind> {
protected:
    void SetUp() override
    {
        if (FindSynthSoundFont().empty())
            GTEST_SKIP() << "no General MIDI SoundFont installed";
        const bool ok = OnPulse() ? pulse.Start() : pipewire.Start(GetParam() == tServerKind::PipeWirePulse);
        if (!ok) {
            if (OnPulse() ? pulse.MissingBinary() : pipewire.MissingBinary())
                GTEST_SKIP() << (OnPulse() ? pulse.Why() : pipewire.Why());
            FAIL() << (OnPulse() ? pulse.Why() : pipewire.Why());
        }
    }

    bool OnPulse() const { return GetParam() == tServerKind::PulseAudio; }
    std::string Address() const
    {
        return OnPulse() ? pulse.Address() : "unix:" + pipewire.Dir() + "/pulse/native";
    }
    std::string SinkState() const { return OnPulse() ? pulse.SinkState() : pipewire.SinkState(); }
    // WirePlumber suspends an idle sink after 5 s, our PulseAudio after 1 s.
    int SuspendMs() const { return OnPulse() ? 3000 : 8000; }
    void Kill() { OnPulse() ? pulse.Kill() : pipewire.Kill(); }
    bool Restart() { return OnPulse() ? pulse.Restart() : pipewire.Restart(); }
    bool StartMonitor(tMonitorRecorder& recorder) const { return recorder.Start(Address().c_str()); }

    tFluidSynthSink::tOptions Options(int64_t corkAfterUs = tFluidSynthSink::tOptions{}.corkAfterUs) const
    {
        tFluidSynthSink::tOptions options;
        options.sampleRate = kRate;
        options.corkAfterUs = corkAfterUs;
        options.server = GetParam() == tServerKind::PipeWire ? "pipewire" : "pulse";
        return options;
    }

    // A PulseAudio null sink that first wakes for a new stream renders up to
    // two seconds ahead of the clock, as it has no card to keep it in time
    // and learns the stream's latency only afterwards; once it has slept with
    // the stream there, it wakes on time. Wake, cork and suspend once first.
    bool Settled(tFluidSynthSink& sink)
    {
        if (!OnPulse())
            return true;
        // A note at channel volume 0: sounds nothing, starts the stream.
        sink.Send(Message(0xB0, 7, 0), 0);
        sink.Send(Message(0x90, 60, 1), 0);
        sink.Send(Message(0x80, 60), 0);
        sink.Send(Message(0xB0, 7, 100), 0);
        return WaitFor([&] { return sink.ServerStats().corked; }, 6000) &&
               WaitFor([&] { return SinkState() == "SUSPENDED"; }, SuspendMs());
    }

    // Plays a short loud note and says whether the monitor heard it within
    // `withinMs` of now.
    bool HeardWithin(tFluidSynthSink& sink, tMonitorRecorder& recorder, int withinMs)
    {
        const size_t before = recorder.Samples().size();
        sink.Send(Message(0xC0, kWoodBlock), 0);
        sink.Send(Message(0x90, 72, 127), 0);
        const bool heard = WaitFor(
            [&] {
                const auto samples = recorder.Samples();
                for (size_t i = before; i < samples.size(); ++i)
                    if (std::abs(int(samples[i])) > 500)
                        return true;
                return false;
            },
            withinMs);
        sink.Send(Message(0x80, 72), 0);
        return heard;
    }

    tPulseServer pulse;
    tPipeWireServer pipewire;
    tMonitorRecorder monitor;
};

// PipeWire's PulseAudio service runs the same stream of ours as PulseAudio:
// there a touch is heard, and the rest is the same as on PulseAudio.
class SoundServerEveryKindTest : public SoundServerTest {};

INSTANTIATE_TEST_SUITE_P(Servers, SoundServerTest,
                         ::testing::Values(tServerKind::PulseAudio, tServerKind::PipeWire), KindName);
INSTANTIATE_TEST_SUITE_P(Servers, SoundServerEveryKindTest,
                         ::testing::Values(tServerKind::PulseAudio, tServerKind::PipeWire,
                                           tServerKind::PipeWirePulse),
                         KindName);

TEST_P(SoundServerEveryKindTest, ATouchThroughTheMidiSystemIsHeardAtTheSink)
{
    auto synth = std::make_shared<tFluidSynthDevice>(Options(200000));
    ScopedMidiDevices devices{{synth}};
    ASSERT_TRUE(StartMonitor(monitor));
    CMidiOutput out;
    ASSERT_TRUE(out.Open(0));
    ASSERT_TRUE(synth->LastSink() && synth->LastSink()->OnSoundServer()) << synth->LastSink()->Problem();
    EXPECT_EQ(synth->LastSink()->ServerName(),
              GetParam() == tServerKind::PipeWire ? "PipeWire" : "PulseAudio");
    ASSERT_TRUE(Settled(*synth->LastSink()));
    EXPECT_TRUE(synth->LastSink()->ServerStats().corked) << "silent when idle";
    if (OnPulse()) {
        EXPECT_EQ(pulse.FirstStreamCorked(), "yes");
    }
    // Some silence first, so that the note's start stands out.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(out.SendProgramChange(0, kWoodBlock));
    ASSERT_TRUE(out.SendNote(1, 0, 72, 127));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(out.SendNote(0, 0, 72, 0));
    ASSERT_TRUE(out.Close());

    const auto onsets = Onsets(monitor.Samples());
    const auto all = monitor.Samples();
    int peak = 0;
    for (int16_t v : all)
        peak = std::max(peak, std::abs(int(v)));
    ASSERT_EQ(onsets.size(), 1u) << "the note, once; " << all.size() << " frames recorded, peak " << peak;
}

TEST_P(SoundServerTest, ClicksAtTheSinkLieOnTheirSamples)
{
    // A roomier buffer than the default: this is about where clicks land,
    // and a loaded machine (the test command runs suites side by side) must
    // not put gaps between them.
    auto options = Options(200000);
    options.bufferFrames = OnPulse() ? 2048 : 256;
    tFluidSynthSink sink(options);
    ASSERT_TRUE(sink.OnSoundServer()) << sink.Problem();
    ASSERT_TRUE(Settled(sink));
    // Grids whose beats are not whole periods of the stream: 117 and 200 bpm.
    const int64_t beatsUs[] = {512820, 300000};
    std::vector<int64_t> expectedGaps;
    for (int64_t beat : beatsUs)
        expectedGaps.insert(expectedGaps.end(), 4, beat * kRate / 1000000);
    expectedGaps.pop_back();
    // A gap (an underrun) drops what came late, a click perhaps, and a
    // loaded machine can starve the server now and then: a run with a gap is
    // played again, up to four times.
    constexpr int kRuns = 4;
    for (int run = 0; run < kRuns; ++run) {
        tMonitorRecorder recorder;
        ASSERT_TRUE(StartMonitor(recorder));
        const uint64_t underrunsBefore = sink.ServerStats().underruns;
        int64_t due = player::NowUs() + 200000;
        ASSERT_TRUE(sink.SendAt(Message(0xC0, kWoodBlock), due - 100000));
        for (int64_t beat : beatsUs) {
            for (int k = 0; k < 4; ++k) {
                sink.SendAt(Message(0x90, 76, 127), due);
                sink.SendAt(Message(0x80, 76), due + 60000);
                due += beat;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(due - player::NowUs() + 100000));
        const uint64_t gaps = sink.ServerStats().underruns - underrunsBefore;
        const auto onsets = Onsets(recorder.Samples());
        bool even = onsets.size() == 8u;
        for (size_t i = 0; even && i + 1 < onsets.size(); ++i)
            even = std::abs(double(onsets[i + 1] - onsets[i]) - double(expectedGaps[i])) <= 1.0;
        // The monitor of pipewire-pulse can lose frames itself: a run whose
        // recording slipped is played again too.
        if ((gaps > 0 || (!even && !OnPulse())) && run < kRuns - 1)
            continue;
        EXPECT_EQ(gaps, 0u) << "a gap while the clicks played, in every run";
        ASSERT_EQ(onsets.size(), 8u);
        for (size_t i = 0; i + 1 < onsets.size(); ++i)
            EXPECT_NEAR(double(onsets[i + 1] - onsets[i]), double(expectedGaps[i]), 1.0) << "click " << i + 1;
        break;
    }
}

TEST_P(SoundServerTest, SilenceStopsTheStreamTheSinkSuspendsAndTheNextNoteIsHeard)
{
    tFluidSynthSink sink(Options());
    ASSERT_TRUE(sink.OnSoundServer()) << sink.Problem();
    // Our PulseAudio's monitor listens without keeping the sink awake;
    // PipeWire's keeps it running, so there it listens from the suspend on.
    if (OnPulse()) {
        ASSERT_TRUE(StartMonitor(monitor));
    }
    ASSERT_TRUE(sink.Send(Message(0xC0, kWoodBlock), 0));
    EXPECT_TRUE(sink.ServerStats().corked) << "a program change woke the stream";
    ASSERT_TRUE(sink.Send(Message(0x90, 72, 127), 0));
    ASSERT_TRUE(sink.Send(Message(0x80, 72), 0));
    // The note's tail and the reverb's (about two seconds down to half a
    // 16-bit step), then the stream's second of silence.
    const int64_t quietFrom = player::NowUs();
    ASSERT_TRUE(WaitFor([&] { return sink.ServerStats().corked; }, 6000)) << "still playing silence";
    EXPECT_LE(player::NowUs() - quietFrom, 5000000);
    if (OnPulse()) {
        EXPECT_EQ(pulse.FirstStreamCorked(), "yes");
    }
    EXPECT_TRUE(WaitFor([&] { return SinkState() == "SUSPENDED"; }, SuspendMs())) << SinkState();
    if (!OnPulse()) {
        ASSERT_TRUE(StartMonitor(monitor));
    }
    EXPECT_TRUE(HeardWithin(sink, monitor, 300)) << "the first note after the silence";
    EXPECT_EQ(sink.ServerStats().corks, 1u);
}

// Killed as a crash would, and started again: the synth says so once, tries
// again, and plays the next note within 2 s of the server's return.
TEST_P(SoundServerTest, AServerKilledAndStartedAgainIsHeardAgainWithinTwoSeconds)
{
    tFluidSynthSink sink(Options(200000));
    ASSERT_TRUE(sink.OnSoundServer()) << sink.Problem();
    const uint64_t noticesBefore = LastSynthNotice().number;
    Kill();
    ASSERT_TRUE(WaitFor([&] { return !sink.OnSoundServer(); }, 2000)) << "the loss went unnoticed";
    ASSERT_TRUE(sink.Send(Message(0x90, 72, 127), 0)) << "playing goes on meanwhile";
    ASSERT_TRUE(sink.Send(Message(0x80, 72), 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // several tries with nobody there
    EXPECT_EQ(LastSynthNotice().number, noticesBefore + 1) << "said once: " << LastSynthNotice().text;
    ASSERT_TRUE(Restart());
    const int64_t back = player::NowUs();
    ASSERT_TRUE(StartMonitor(monitor));
    ASSERT_TRUE(WaitFor([&] { return sink.OnSoundServer(); }, 2000)) << "not back within 2 s";
    EXPECT_TRUE(HeardWithin(sink, monitor, 2000)) << "not heard again";
    EXPECT_LE(player::NowUs() - back, 2500000);
    EXPECT_EQ(LastSynthNotice().number, noticesBefore + 2) << LastSynthNotice().text;
}

TEST_P(SoundServerTest, AStreamEndedByTheServerIsOpenedAgain)
{
    tFluidSynthSink sink(Options(200000));
    ASSERT_TRUE(sink.OnSoundServer()) << sink.Problem();
    ASSERT_TRUE(Settled(sink));
    ASSERT_TRUE(StartMonitor(monitor));
    ASSERT_TRUE(HeardWithin(sink, monitor, 1000));
    if (OnPulse()) {
        ASSERT_TRUE(test_support::KillSinkInputs(Address()));
    } else {
        // The stream's node, as a patchbay or pw-cli would end it.
        std::string nodes;
        pipewire.PwCli("ls Node", &nodes);
        const size_t at = nodes.find("node.name = \"Melodeck\"");
        ASSERT_NE(at, std::string::npos) << nodes;
        const size_t id = nodes.rfind("\tid ", at);
        ASSERT_NE(id, std::string::npos) << nodes;
        const std::string number = nodes.substr(id + 4, nodes.find(',', id) - id - 4);
        ASSERT_EQ(pipewire.PwCli("destroy " + number), 0) << number;
    }
    ASSERT_TRUE(WaitFor([&] { return !sink.OnSoundServer(); }, 2000)) << "the loss went unnoticed";
    ASSERT_TRUE(WaitFor([&] { return sink.OnSoundServer(); }, 2000)) << "not opened again within 2 s";
    EXPECT_TRUE(HeardWithin(sink, monitor, 2000));
}

TEST_P(SoundServerTest, StartedBeforeTheServerItPlaysOnceOneAnswers)
{
    Kill();
    tFluidSynthSink sink(Options(200000));
    ASSERT_TRUE(sink.Loaded());
    EXPECT_FALSE(sink.OnSoundServer());
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(Restart());
    ASSERT_TRUE(StartMonitor(monitor));
    ASSERT_TRUE(WaitFor([&] { return sink.OnSoundServer(); }, 2000)) << "not found within 2 s";
    EXPECT_TRUE(HeardWithin(sink, monitor, 1000));
}

// A take as the program records one: the output is the embedded synth,
// which plays into the WAV file, and everything sent goes into the MIDI
// file. Touches before and after ten seconds of silence (the stream stops,
// the sink suspends) and a server killed and started again in the middle:
// the WAV file holds the whole time, and its notes lie where the MIDI file
// has them.
TEST_P(SoundServerTest, ATakeKeepsOneTimelineThroughSilenceAndAServerRestart)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string stem = "melodeck-take-" + std::to_string(getpid());
    const auto wavPath = dir / (stem + ".wav");
    const auto midPath = dir / (stem + ".mid");
    int64_t startUs = 0, endUs = 0;
    {
        tRecordingFiles files;
        startUs = player::NowUs();
        ASSERT_EQ(files.Open(wavPath, midPath), "");
        tFluidSynthSink::tOptions options = Options(200000);
        options.record = files.Wav();
        auto synth = std::make_shared<tFluidSynthDevice>(options);
        ScopedMidiDevices devices{{synth}};
        files.Observe(nullptr);
        CMidiOutput out;
        ASSERT_TRUE(out.Open(0));
        ASSERT_TRUE(synth->LastSink() && Settled(*synth->LastSink()));
        ASSERT_TRUE(out.SendProgramChange(0, kWoodBlock));
        auto touch = [&](uint8_t note) {
            ASSERT_TRUE(out.SendNote(1, 0, note, 127));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            ASSERT_TRUE(out.SendNote(0, 0, note, 0));
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        touch(72);
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        Kill();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        touch(74); // while no server answers
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_TRUE(Restart());
        std::this_thread::sleep_for(std::chrono::milliseconds(5000));
        touch(76);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(out.Close());
        SetEventObserver(nullptr);
        endUs = player::NowUs();
        ASSERT_EQ(files.Close(), "");
    }
    tWavContents wav;
    ASSERT_TRUE(ReadWavFile(wavPath, wav));
    tMidiFileContents midi;
    ASSERT_TRUE(ReadMidiFile(midPath, midi));
    std::filesystem::remove(wavPath);
    std::filesystem::remove(midPath);
    const double wavSeconds = double(wav.samples.size() / 2) / kRate;
    // Seconds short where the silences were lost; the rest is the time
    // that opening and closing the take take, which a sanitizer stretches.
    EXPECT_NEAR(wavSeconds, double(endUs - startUs) / 1e6, 0.1) << "the WAV file holds the whole take";
    std::vector<int16_t> left(wav.samples.size() / 2);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = wav.samples[2 * i];
    const auto onsets = Onsets(left);
    std::vector<int64_t> noteOns;
    for (const auto& e : midi.events)
        if (e.bytes.size() == 3 && (e.bytes[0] & 0xF0) == 0x90 && e.bytes[2] > 0)
            noteOns.push_back(MidiFileTimeOfTick(midi, e.tick));
    ASSERT_EQ(noteOns.size(), 3u);
    ASSERT_EQ(onsets.size(), 3u) << "every touch sounds in the WAV file, the one without a server too";
    for (size_t i = 0; i < 3; ++i) {
        const double wavUs = double(onsets[i]) * 1e6 / kRate;
        // A touch is heard, and so recorded, a period of the output after
        // it was sent (plus FluidSynth's block): the stream's latency, which
        // on PulseAudio is some milliseconds more; the stand-in that records
        // while no server answers takes its frames a period after they are due.
        // Early by the stand-in's period and FluidSynth's block at most, and
        // by the time between the synth taking the note and the MIDI file
        // stamping it, which a sanitizer stretches.
        EXPECT_GE(wavUs - double(noteOns[i]), -10000.0) << "touch " << i;
        EXPECT_LE(wavUs - double(noteOns[i]), OnPulse() ? 22000.0 : 8000.0) << "touch " << i;
        std::printf("touch %zu: in the WAV file %+.2f ms from the MIDI file\n", i,
                    (wavUs - double(noteOns[i])) / 1000.0);
    }
}

} // namespace

namespace {

// A server that takes the connection and then never says a word: a socket
// that listens in a folder of its own and is never read.
class tSilentServer {
public:
    tSilentServer()
    {
        char dir[] = "/tmp/melodeck-silent-XXXXXX";
        if (!mkdtemp(dir))
            return;
        dir_ = dir;
        path_ = dir_ + "/native";
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 8) != 0)
            return;
        const char* old = std::getenv("PULSE_SERVER");
        hadOld_ = old != nullptr;
        old_ = old ? old : "";
        setenv("PULSE_SERVER", ("unix:" + path_).c_str(), 1);
        ready_ = true;
    }
    ~tSilentServer()
    {
        if (ready_) {
            if (hadOld_)
                setenv("PULSE_SERVER", old_.c_str(), 1);
            else
                unsetenv("PULSE_SERVER");
        }
        if (fd_ >= 0)
            close(fd_);
        if (!path_.empty())
            unlink(path_.c_str());
        if (!dir_.empty())
            rmdir(dir_.c_str());
    }
    bool Ready() const { return ready_; }

private:
    std::string dir_, path_, old_;
    int fd_ = -1;
    bool hadOld_ = false;
    bool ready_ = false;
};

} // namespace

// ALSA's default device here is PulseAudio's own plugin, which would wait
// on the same silent server for half a minute: the synth must not fall back
// to it. It plays into nothing then, and still records what it plays.
TEST(SoundServerSilentTest, AServerThatNeverAnswersIsGivenUpWithoutWaitingOnItAgain)
{
    if (FindSynthSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    tSilentServer server;
    ASSERT_TRUE(server.Ready());
    const std::string wavPath =
        std::filesystem::temp_directory_path() / ("melodeck-silent-" + std::to_string(getpid()) + ".wav");
    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "recording" : "not recording");
        tFluidSynthSink::tOptions options;
        options.sampleRate = kRate;
        if (recording) {
            options.record = std::make_shared<tWavWriter>(kRate);
            ASSERT_TRUE(options.record->Open(wavPath));
        }
        {
            // The stream gives up after 2 s; nothing after that may wait.
            auto open =
                std::async(std::launch::async, [&] { return std::make_unique<tFluidSynthSink>(options); });
            ASSERT_EQ(open.wait_for(std::chrono::seconds(8)), std::future_status::ready)
                << "opening the synth still waits on a server that never answers";
            const auto sink = open.get();
            EXPECT_TRUE(sink->Loaded());
            EXPECT_FALSE(sink->OnSoundServer());
            EXPECT_NE(sink->Problem().find("did not answer"), std::string::npos) << sink->Problem();
            // Recording, the stand-in takes the frames as a card would.
            EXPECT_EQ(sink->HasAudioOutput(), recording);
            if (recording) {
                ASSERT_TRUE(sink->Send(Message(0x90, 72, 127), 0));
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        if (options.record) {
            EXPECT_TRUE(options.record->Close());
        }
    }
    if (std::filesystem::exists(wavPath)) {
        tWavContents file;
        EXPECT_TRUE(ReadWavFile(wavPath, file));
        EXPECT_GT(file.samples.size(), 2u * kRate / 20) << "the stand-in recorded nothing";
        std::filesystem::remove(wavPath);
    } else {
        ADD_FAILURE() << "no recording";
    }
}
