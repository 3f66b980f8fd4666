#include "midi/FluidSynthSink.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSystem.h"
#include "midi/RtMidiPorts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace midisys;

namespace {

constexpr size_t kRate = 48000;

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
    double RenderRms(double seconds)
    {
        auto sink = synth->LastSink();
        std::vector<float> l, r;
        EXPECT_TRUE(sink && sink->RenderFloat(static_cast<size_t>(seconds * kRate), l, r));
        return Rms(l, r);
    }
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

    std::shared_ptr<tFluidSynthDevice> synth =
        std::make_shared<tFluidSynthDevice>(tFluidSynthSink::tOptions{{}, false, double(kRate)});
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
    ASSERT_TRUE(out.SendControlChange(123, 0, 0));
    RenderRms(2.0);
    EXPECT_LT(RenderRms(0.1), sounding * 0.01);
}

TEST_F(SynthTest, LowerDeviceVolumeLowersTheLevel)
{
    const double full = NoteLevel(0xFFFF);
    const double eighth = NoteLevel(0x2000);
    EXPECT_GT(full, 0.01);
    EXPECT_LT(eighth, full * 0.2);
    EXPECT_GT(eighth, full * 0.05);
}

TEST_F(SynthTest, PercussionChannelClicks)
{
    ASSERT_TRUE(out.Open(0));
    ASSERT_TRUE(out.SendNote(1, 9, 76, 100)); // what the metronome plays
    EXPECT_GT(RenderRms(0.1), 0.001);
}

TEST(SynthDevice, ABrokenSoundFontFailsTheOpen)
{
    const std::string path = ::testing::TempDir() + "melodeck-broken-" + std::to_string(getpid()) + ".sf2";
    std::ofstream(path) << "RIFF not really a SoundFont";
    ScopedMidiDevices devices(
        {std::make_shared<tFluidSynthDevice>(tFluidSynthSink::tOptions{path, false, 48000})});
    CMidiOutput out;
    EXPECT_FALSE(out.Open(0));
    EXPECT_FALSE(out.IsOpen());
    std::remove(path.c_str());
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

TEST(SystemDevices, NoSequencerMeansNoPorts)
{
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    EXPECT_TRUE(SystemMidiPorts().empty());
    EXPECT_EQ(CMidiOutput::GetNumDevices(), FindSynthSoundFont().empty() ? 0u : 1u);
    std::wstring name = L"kept";
    EXPECT_FALSE(CMidiOutput::GetDeviceName(1, name));
    EXPECT_EQ(name, L"kept");
}

TEST(SystemDevices, PortsGetWellFormedBytesOnly)
{
    struct Case {
        uint32_t message;
        size_t length;
    };
    const Case cases[] = {
        {0x7F3C90, 3}, {0x003C80, 3}, {0x0013C0, 2}, {0x0040D5, 2},
        {0x4000E0, 3}, {0x00F8, 1},   {0x0010F1, 2}, {0x0000F0, 0}, // system exclusive
        {0x00003C, 0},                                              // no status byte
        {0x803C90, 0},                                              // velocity 128
        {0x00BC90, 0},                                              // note 188
        {0x0080C0, 0},                                              // program 128
    };
    for (const Case& c : cases) {
        uint8_t bytes[3];
        EXPECT_EQ(ShortMessageBytes(c.message, bytes), c.length) << std::hex << c.message;
        EXPECT_EQ(bytes[0], c.message & 0xFF);
    }
}

} // namespace
