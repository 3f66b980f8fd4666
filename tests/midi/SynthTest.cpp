#include "midi/FluidSynthSink.h"
#include "midi/MidiEventObserver.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSystem.h"
#include "midi/RecordThread.h"
#include "midi/RecordingFiles.h"
#include "midi/StreamClock.h"
#include "midi/WavFile.h"
#include "support/Onsets.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

using namespace midisys;

namespace {

constexpr size_t kRate = 48000;

// Takes one RMS over both channels, the sum of squares divided by twice the frame count: l={0.5},
// r={-0.5} gives sqrt(0.5/2)=0.5. Empty input returns 0 rather than dividing by zero; r must be at
// least as long as l.
double Rms(const std::vector<float>& l, const std::vector<float>& r)
{
    double sum = 0;
    for (size_t i = 0; i < l.size(); ++i)
        sum += double(l[i]) * l[i] + double(r[i]) * r[i];
    return l.empty() ? 0 : std::sqrt(sum / (2.0 * l.size()));
}

// The embedded synth as device 0, rendered by hand: no sound card needed.
class SynthTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (FindSynthSoundFont().empty())
            GTEST_SKIP() << "no General MIDI SoundFont installed";
    }
    // Renders seconds*kRate frames from the device's last sink, e.g. 0.3 s is 14400 frames. A
    // failed render is only an EXPECT, so the RMS of whatever came back is still returned.
    double RenderRms(double seconds)
    {
        auto sink = synth->LastSink();
        std::vector<float> l, r;
        EXPECT_TRUE(sink && sink->RenderFloat(static_cast<size_t>(seconds * kRate), l, r));
        return Rms(l, r);
    }
    // Each call opens, sets the volume before the note starts, plays middle C at full velocity,
    // measures 0.3 s and closes, so calls do not share state on the output.
    double NoteLevel(uint16_t volume)
    {
        EXPECT_TRUE(out.Open(0));
        EXPECT_TRUE(out.SetVolume(volume, volume));
        EXPECT_TRUE(out.SendProgramChange(0, 0));
        EXPECT_TRUE(out.SendNote(1, 0, 60, 127));
        const double level = RenderRms(0.3);
        EXPECT_TRUE(out.Close());
        return level;
    }

    // Declared before devices because members are initialized in declaration order and devices is
    // built from synth.
    std::shared_ptr<tFluidSynthDevice> synth =
        std::make_shared<tFluidSynthDevice>(tFluidSynthSink::tOptions{{}, false, double(kRate), {}});
    ScopedMidiDevices devices{{synth}};
    CMidiOutput out;
};

TEST_F(SynthTest, NoteSoundsAndDecaysAfterAllNotesOff)
{
    ASSERT_TRUE(out.Open(0));
    EXPECT_LT(RenderRms(0.1), 1e-6); // silent before any note
    ASSERT_TRUE(out.SendProgramChange(0, 0));
    ASSERT_TRUE(out.SendNote(1, 0, 60, 127));
    const double sounding = RenderRms(0.3);
    EXPECT_GT(sounding, 0.01);
    // All Notes Off (controller 123) on channel 0; the next 2 s of rendering lets the release and
    // reverb die down.
    ASSERT_TRUE(out.SendControlChange(123, 0, 0));
    RenderRms(2.0);
    // What remains must be under 1% of the level while sounding.
    EXPECT_LT(RenderRms(0.1), sounding * 0.01);
}

TEST_F(SynthTest, LowerDeviceVolumeLowersTheLevel)
{
    const double full = NoteLevel(0xFFFF);
    // 0x2000 is an eighth of 0x10000. A linear gain would give about 0.125 of the full level, and
    // the bounds 0.05 to 0.2 leave slack either side.
    const double eighth = NoteLevel(0x2000);
    EXPECT_GT(full, 0.01);
    EXPECT_LT(eighth, full * 0.2);
    EXPECT_GT(eighth, full * 0.05);
}

TEST_F(SynthTest, PercussionChannelClicks)
{
    ASSERT_TRUE(out.Open(0));
    // Channel 9 counted from 0 is the General MIDI percussion channel.
    ASSERT_TRUE(out.SendNote(1, 9, 76, 100)); // what the metronome plays
    EXPECT_GT(RenderRms(0.1), 0.001);
}

std::vector<int64_t> Onsets(const std::vector<float>& samples)
{
    return test_support::Onsets(samples, static_cast<int64_t>(kRate));
}

TEST(SynthScheduling, MetronomeClicksStartOnTheSampleOfTheirTime)
{
    if (FindSynthSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    // Packs status 0x99 (note on, channel 9 from 0), note 76 and velocity 0x64 = 100, the same
    // sound SetMetronomeSettings(0, 76, 76, 100) sets up below.
    const uint32_t click = 0x640000u | 76u << 8 | 0x99u; // what the metronome below plays

    // Where in its own sound a click rises above the threshold: handed over
    // for frame 0, and for frame 48000, a block boundary. A synth's very
    // first note starts a little differently from the ones after it.
    int64_t firstAttack = 0, laterAttack = 0;
    {
        tFluidSynthSink sink(tFluidSynthSink::tOptions{{}, false, double(kRate), {}});
        ASSERT_TRUE(sink.SendAt(click, 0));
        ASSERT_TRUE(sink.SendAt(click, 1'000'000));
        std::vector<float> l, r;
        // 1.25 s is 60000 frames, enough to hold the clicks at 0 and at 1 s (frame 48000) with
        // their attacks.
        ASSERT_TRUE(sink.RenderFloat(kRate * 5 / 4, l, r));
        const auto onsets = Onsets(l);
        ASSERT_EQ(onsets.size(), 2u);
        firstAttack = onsets[0];
        // Subtracting the 48000 frames of its due time leaves where the second click rises within
        // its own sound.
        laterAttack = onsets[1] - int64_t(kRate);
    }

    // Tempos whose beats are whole 64-frame blocks, whole frames, and neither.
    for (const uint16_t bpm : {200, 120, 130, 47}) {
        SCOPED_TRACE(bpm);
        auto clock = std::make_shared<tVirtualStreamClock>();
        auto device =
            std::make_shared<tFluidSynthDevice>(tFluidSynthSink::tOptions{{}, false, double(kRate), {}});
        ScopedMidiDevices devices({device}, clock);
        CMidiOutput out;
        ASSERT_TRUE(out.Open(0));
        ASSERT_TRUE(out.SetMetronomeSettings(0, 76, 76, 100));
        ASSERT_TRUE(out.SetMetronomeTempo(bpm));
        auto sink = device->LastSink();
        ASSERT_TRUE(sink);
        const int64_t t0 = clock->NowUs();
        // Ties the sink's frame 0 to clock time t0, so a time t0+x is expected at frame
        // x*kRate/1e6.
        sink->SetSampleClock(t0);
        ASSERT_TRUE(out.StartMetronome());

        constexpr int kClicks = 6;
        const int64_t beatUs = 60'000'000 / bpm;
        // Six and a half beats: at 200 bpm, 6.5*300000 µs*0.048 = 93600 frames. That is rendered
        // in 20 chunks of 4800, 96000 frames, still short of a seventh click at 100800.
        const auto frames = static_cast<size_t>((kClicks + 0.5) * double(beatUs) * kRate / 1e6);
        std::vector<float> left;
        constexpr size_t kChunk = kRate / 10;
        for (size_t done = 0; done < frames; done += kChunk) {
            // Time runs ahead of the rendering, as it does for a card.
            ASSERT_TRUE(clock->AdvanceTo(t0 + static_cast<int64_t>((done + kChunk) * 1'000'000 / kRate)));
            std::vector<float> l, r;
            ASSERT_TRUE(sink->RenderFloat(kChunk, l, r));
            left.insert(left.end(), l.begin(), l.end());
        }
        EXPECT_TRUE(out.Close());

        std::vector<int64_t> expected;
        for (int k = 1; k <= kClicks; ++k)
            expected.push_back(std::llround(double(k) * double(beatUs) * kRate / 1e6) +
                               (k == 1 ? firstAttack : laterAttack));
        EXPECT_EQ(Onsets(left), expected);
    }
}

TEST(SynthRecording, WithoutASoundCardAStandInPlaysInRealTimeIntoTheFile)
{
    if (FindSynthSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/played.wav";
    auto wav = std::make_shared<tWavWriter>(uint32_t(kRate));
    ASSERT_TRUE(wav->Open(path)) << wav->Error();
    const auto began = std::chrono::steady_clock::now();
    {
        tFluidSynthSink sink(tFluidSynthSink::tOptions{{}, false, double(kRate), wav});
        ASSERT_TRUE(sink.Loaded());
        EXPECT_TRUE(sink.HasAudioOutput());
        std::vector<float> l, r;
        EXPECT_FALSE(sink.RenderFloat(128, l, r)) << "the stand-in does the rendering";
        // Note on, channel 0 from 0, note 60, velocity 127.
        ASSERT_TRUE(sink.Send(0x7F3C90, 0));
        // Waits for a quarter second, 12000 frames, to reach the file.
        while (wav->FramesWritten() < kRate / 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const uint64_t frames = wav->FramesWritten();
    ASSERT_TRUE(wav->Close()) << wav->Error();

    EXPECT_EQ(frames % tFluidSynthSink::kPeriodFrames, 0u) << "whole periods, as a card takes them";
    // Allows one period beyond the frames that the elapsed wall time covers.
    EXPECT_LE(double(frames), seconds * kRate + tFluidSynthSink::kPeriodFrames) << "never ahead of real time";
    tWavContents file;
    ASSERT_TRUE(ReadWavFile(path, file));
    EXPECT_EQ(file.samples.size(), 2 * frames);
    int16_t peak = 0;
    for (int16_t v : file.samples)
        peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
    EXPECT_GT(peak, 300) << "the note is in the recording";
}

TEST(SynthDevice, ABrokenSoundFontFailsTheOpen)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/broken.sf2";
    // The text starts like a RIFF file but holds no SoundFont, so loading it has to fail.
    std::ofstream(path) << "RIFF not really a SoundFont";
    ScopedMidiDevices devices(
        {std::make_shared<tFluidSynthDevice>(tFluidSynthSink::tOptions{path, false, 48000, {}})});
    CMidiOutput out;
    EXPECT_FALSE(out.Open(0));
    EXPECT_FALSE(out.IsOpen());
}

TEST(SystemDevices, EmbeddedSynthIsDeviceZeroAndOpensWithoutASoundCard)
{
    if (FindSynthSoundFont().empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    ASSERT_GE(CMidiOutput::GetNumDevices(), 1u);
    std::wstring name;
    ASSERT_TRUE(CMidiOutput::GetDeviceName(0, name));
    EXPECT_EQ(name, L"Embedded synth (FluidSynth)");
    CMidiOutput out;
    ASSERT_TRUE(out.Open(0));
    EXPECT_TRUE(out.SetVolume(0xFFFF, 0xFFFF));
    EXPECT_TRUE(out.SendProgramChange(0, 0));
    EXPECT_TRUE(out.SetMetronomeTempo(200));
    EXPECT_TRUE(out.StartMetronome());
    EXPECT_TRUE(out.StopMetronome());
    EXPECT_TRUE(out.Close());
}

} // namespace

// The audio thread hands frames over without waiting for the disk; all of
// them are in the file once the writer thread is gone, in order.
TEST(RecordThread, WritesEveryFramePushedInOrder)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/rec.wav";
    auto wav = std::make_shared<tWavWriter>(48000);
    ASSERT_TRUE(wav->Open(path));
    std::vector<float> left(100), right(100);
    {
        // The second argument caps the frames the queue holds; 48000 is room for all 5000 pushed
        // here.
        tRecordThread writer(wav, 48000);
        for (int block = 0; block < 50; ++block) {
            for (size_t i = 0; i < left.size(); ++i) {
                // Frame n carries n/8192, so frame 4990 should read lrint(4990/8192*32767) =
                // 19959. The largest value, 4999/8192, stays below 1.
                left[i] = float(block * 100 + int(i)) / 8192.0f;
                right[i] = -left[i];
            }
            writer.Push(left.data(), right.data(), left.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(writer.Lost(), 0u);
    }
    ASSERT_TRUE(wav->Close()) << wav->Error();
    tWavContents file;
    ASSERT_TRUE(ReadWavFile(path, file));
    ASSERT_EQ(file.samples.size(), 2u * 5000);
    for (size_t i = 0; i < 5000; i += 499)
        EXPECT_NEAR(file.samples[2 * i], std::lrint(double(i) / 8192.0 * 32767.0), 1) << i;
}

// A queue that overflows (a stalled disk) loses frames: silence takes their
// place, so what comes after keeps its time, and the file says so instead
// of closing as if whole.
TEST(RecordThread, LostFramesBecomeSilenceInTheirPlaceAndMakeTheFileFail)
{
    test_support::tTempFolder folder;
    const std::string path = folder.Path() + "/lost.wav";
    auto wav = std::make_shared<tWavWriter>(48000);
    ASSERT_TRUE(wav->Open(path));
    std::vector<float> before(5000, 0.25f), after(500, 0.5f);
    {
        // A queue of 1000 frames, so 1000 of the 5000 pushed fit and 4000 are lost.
        tRecordThread writer(wav, 1000);
        writer.Push(before.data(), before.data(), before.size()); // 4000 find no room
        EXPECT_EQ(writer.Lost(), 4000u);
        // Waits up to about 5 s for the 1000 queued frames plus the 4000 of silence.
        for (int i = 0; i < 500 && wav->FramesWritten() < 5000; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(wav->FramesWritten(), 5000u) << "the gap is written as soon as the frames before it";
        writer.Push(after.data(), after.data(), after.size());
    }
    EXPECT_FALSE(wav->Close());
    EXPECT_NE(wav->Error().find("(4000 frames) were lost and are silence"), std::string::npos)
        << wav->Error();
    tWavContents file;
    ASSERT_TRUE(ReadWavFile(path, file));
    ASSERT_EQ(file.samples.size(), 2u * 5500);
    const auto level = [&](size_t frame) { return file.samples[2 * frame]; };
    // 0.25 is written as 8192 and 0.5 as 16384; frames 1000 to 4999 are the silence.
    EXPECT_EQ(level(0), 8192);
    EXPECT_EQ(level(999), 8192);
    EXPECT_EQ(level(1000), 0);
    EXPECT_EQ(level(4999), 0);
    EXPECT_EQ(level(5000), 16384) << "after the gap, at its time";
    EXPECT_EQ(level(5499), 16384);
}

// A recording's own synth (File > Record... with any output) starts with
// the output's volume and balance, not at full volume and centred.
TEST(RecordingSynth, StartsWithTheOutputsVolumeAndBalance)
{
    if (!tRecordingFiles::CanRenderWav())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    struct Case {
        const char* what;
        uint8_t balance;
        uint32_t volume;
        double left, right; // RMS found
    };
    Case cases[] = {
        {"centred, full", 64, 0xFFFFFFFF, 0, 0},
        {"far left", 0, 0xFFFFFFFF, 0, 0},
        {"far right", 127, 0xFFFFFFFF, 0, 0},
        {"centred, an eighth", 64, 0x20002000, 0, 0},
    };
    const auto output = EventObserver();
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        output->OnShortMessage(0x0079B0); // reset all controllers
        output->OnShortMessage(0x0000C0); // piano
        // Controller 10 (pan) on channel 0, where 0 is far left, 64 centre and 127 far right.
        output->OnShortMessage(0x000AB0u | uint32_t(c.balance) << 16);
        // Each 16-bit half of the packed volume is one side; 0x2000 in both is an eighth of full.
        output->OnVolume(c.volume);
        test_support::tTempFolder folder;
        const std::string path = folder.Path() + "/take.wav";
        {
            tRecordingFiles files;
            ASSERT_EQ(files.Open(path, {}), "");
            // The WAV is rendered from the events the output observes, so the note below, sent to
            // the observer, is what gets recorded.
            ASSERT_EQ(files.RenderWavFromEvents(), "");
            files.Observe(nullptr);
            output->OnShortMessage(0x7F3C90);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            output->OnShortMessage(0x003C80);
            ASSERT_EQ(files.Close(), "");
        }
        tWavContents wav;
        ASSERT_TRUE(ReadWavFile(path, wav));
        double l = 0, r = 0;
        for (size_t i = 0; i + 1 < wav.samples.size(); i += 2) {
            l += double(wav.samples[i]) * wav.samples[i];
            r += double(wav.samples[i + 1]) * wav.samples[i + 1];
        }
        // max with 1 keeps an empty file from dividing by zero.
        c.left = std::sqrt(l / std::max<size_t>(wav.samples.size() / 2, 1));
        c.right = std::sqrt(r / std::max<size_t>(wav.samples.size() / 2, 1));
        std::printf("%-20s left %8.1f right %8.1f\n", c.what, c.left, c.right);
    }
    // Puts the shared observer back to reset controllers and full volume so that later tests do
    // not start panned or quiet.
    output->OnShortMessage(0x0079B0);
    output->OnVolume(0xFFFFFFFF);
    const Case& centred = cases[0];
    ASSERT_GT(centred.left, 100.0) << "the note sounds";
    EXPECT_NEAR(centred.left / centred.right, 1.0, 0.3);
    // A factor of 4 between the sides is taken as hard-panned.
    EXPECT_GT(cases[1].left, 4 * cases[1].right) << "far left";
    EXPECT_GT(cases[2].right, 4 * cases[2].left) << "far right";
    EXPECT_LT(cases[3].left, centred.left / 3) << "an eighth of the volume";
}
