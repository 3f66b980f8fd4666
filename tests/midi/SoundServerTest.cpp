// The embedded synth on a real sound server: a private PulseAudio server that
// this test starts in a folder of its own, with a null sink whose monitor is
// recorded. Skipped only where pulseaudio is not installed.

#include "midi/FluidSynthSink.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSystem.h"
#include "midi/PlayerThread.h"
#include "support/PulseServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace midisys;
using test_support::tMonitorRecorder;
using test_support::tPulseServer;

namespace {

constexpr int kRate = 48000;
constexpr uint8_t kWoodBlock = 115;

uint32_t Message(uint8_t status, uint8_t d1, uint8_t d2 = 0)
{
    return status | uint32_t(d1) << 8 | uint32_t(d2) << 16;
}

// Frames where a sound starts: louder than 500 after at least 50 ms below 50.
std::vector<size_t> Onsets(const std::vector<int16_t>& left)
{
    std::vector<size_t> onsets;
    size_t quiet = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        const int level = std::abs(int(left[i]));
        if (level > 500 && quiet >= kRate / 20)
            onsets.push_back(i);
        quiet = level < 50 ? quiet + 1 : 0;
    }
    return onsets;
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

class SoundServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (FindSynthSoundFont().empty())
            GTEST_SKIP() << "no General MIDI SoundFont installed";
        if (!server.Start()) {
            if (server.MissingBinary())
                GTEST_SKIP() << server.Why();
            FAIL() << server.Why();
        }
    }

    tFluidSynthSink::tOptions Options() const
    {
        tFluidSynthSink::tOptions options;
        options.sampleRate = kRate;
        return options;
    }

    tPulseServer server;
    tMonitorRecorder monitor;
};

TEST_F(SoundServerTest, ATouchThroughTheMidiSystemIsHeardAtTheSink)
{
    auto synth = std::make_shared<tFluidSynthDevice>(Options());
    ScopedMidiDevices devices{{synth}};
    ASSERT_TRUE(monitor.Start());
    CMidiOutput out;
    ASSERT_TRUE(out.Open(0));
    ASSERT_TRUE(synth->LastSink() && synth->LastSink()->OnSoundServer()) << synth->LastSink()->Problem();
    EXPECT_EQ(server.FirstStreamCorked(), "no");
    // Some silence first, so that the note's start stands out.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(out.SendProgramChange(0, kWoodBlock));
    const int64_t sentUs = player::NowUs();
    ASSERT_TRUE(out.SendNote(1, 0, 72, 127));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(out.SendNote(0, 0, 72, 0));
    ASSERT_TRUE(out.Close());

    const auto onsets = Onsets(monitor.Samples());
    ASSERT_EQ(onsets.size(), 1u) << "the note, once";
    // Heard after it was sent, never before: the recorder's clock is sound.
    EXPECT_GE(monitor.PlayedUs(onsets[0]), sentUs - 1000);
}

TEST_F(SoundServerTest, ClicksAtTheSinkLieOnTheirSamples)
{
    tFluidSynthSink sink(Options());
    ASSERT_TRUE(sink.OnSoundServer()) << sink.Problem();
    ASSERT_TRUE(monitor.Start());
    // Grids whose beats are not whole periods of the stream: 117 and 200 bpm.
    const int64_t beatsUs[] = {512820, 300000};
    int64_t due = player::NowUs() + 200000;
    ASSERT_TRUE(sink.SendAt(Message(0xC0, kWoodBlock), due - 100000));
    std::vector<int64_t> expectedGaps;
    for (int64_t beat : beatsUs) {
        for (int k = 0; k < 4; ++k) {
            sink.SendAt(Message(0x90, 76, 127), due);
            sink.SendAt(Message(0x80, 76), due + 60000);
            expectedGaps.push_back(beat * kRate / 1000000);
            due += beat;
        }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(due - player::NowUs() + 100000));

    const auto onsets = Onsets(monitor.Samples());
    ASSERT_EQ(onsets.size(), 8u);
    expectedGaps.pop_back();
    for (size_t i = 0; i + 1 < onsets.size(); ++i)
        EXPECT_NEAR(double(onsets[i + 1] - onsets[i]), double(expectedGaps[i]), 1.0) << "click " << i + 1;
    EXPECT_EQ(sink.ServerStats().underruns, 0u);
}

TEST_F(SoundServerTest, SilenceCorksTheStreamTheSinkSuspendsAndTheNextNoteIsHeard)
{
    tFluidSynthSink sink(Options());
    ASSERT_TRUE(sink.OnSoundServer()) << sink.Problem();
    ASSERT_TRUE(sink.Send(Message(0xC0, kWoodBlock), 0));
    ASSERT_TRUE(sink.Send(Message(0x90, 72, 127), 0));
    ASSERT_TRUE(sink.Send(Message(0x80, 72), 0));
    // The note's tail and the reverb's, then the stream's wait for silence.
    const int64_t quietFrom = player::NowUs();
    ASSERT_TRUE(WaitFor([&] { return sink.ServerStats().corked; }, 4000)) << "still playing silence";
    EXPECT_LE(player::NowUs() - quietFrom, 3000000) << "corked within 3 s";
    EXPECT_EQ(server.FirstStreamCorked(), "yes");
    EXPECT_TRUE(WaitFor([&] { return server.SinkState() == "SUSPENDED"; }, 3000)) << server.SinkState();

    ASSERT_TRUE(monitor.Start()); // does not wake the sink
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.SinkState(), "SUSPENDED");
    ASSERT_TRUE(sink.Send(Message(0x90, 72, 127), 0));
    EXPECT_FALSE(sink.ServerStats().corked);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(sink.Send(Message(0x80, 72), 0));
    EXPECT_EQ(server.FirstStreamCorked(), "no");
    const auto samples = monitor.Samples();
    size_t loud = 0;
    for (int16_t s : samples)
        loud += std::abs(int(s)) > 500;
    EXPECT_GT(loud, 100u) << "the first note after the silence is heard";
    EXPECT_EQ(sink.ServerStats().corks, 1u);
}

} // namespace
