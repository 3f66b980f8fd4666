/*
 * Tests CMidiOutput against recording devices that ScopedMidiDevices installs with a virtual
 * clock, so every sent message lands in one shared tMidiRecording. Each test opens a device by
 * index, sends notes, controllers, pitch bends or volume, and compares the packed 32-bit values
 * the recording kept. Other tests cover failure paths: nothing open, after Close, reopening and
 * failed opens, where calls must return false and record nothing. The last checks that device
 * names come back whole and by index.
 */
#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"
#include "midi/StreamClock.h"

#include <gtest/gtest.h>

using namespace midisys;

namespace {

// Both devices write into the same recording, so Sent() shows traffic from whichever index is
// open, in send order.
class MidiOutputTest : public ::testing::Test {
protected:
    std::shared_ptr<tMidiRecording> recording = std::make_shared<tMidiRecording>();
    std::shared_ptr<tRecordingMidiDevice> device = std::make_shared<tRecordingMidiDevice>(recording);
    // Index 1 is built with false and refuses SetVolume while still taking short messages, as
    // VolumeFailsOnAPortWithoutOne shows.
    std::shared_ptr<tRecordingMidiDevice> port =
        std::make_shared<tRecordingMidiDevice>(recording, L"External port", false);
    std::shared_ptr<tVirtualStreamClock> clock = std::make_shared<tVirtualStreamClock>();
    ScopedMidiDevices devices{{device, port}, clock};
    CMidiOutput out;

    // Keeps only the packed value of each recorded message, dropping its kind, so one vector
    // comparison checks the whole sequence.
    std::vector<uint32_t> Sent() const
    {
        std::vector<uint32_t> v;
        for (const auto& m : recording->Messages())
            v.push_back(m.value);
        return v;
    }
};

TEST(MidiShortMessage, PacksStatusFromKindAndChannel)
{
    struct Case {
        uint8_t kind, channel, d1, d2;
        uint32_t value;
    };
    // Status is (kind & 0xF0) | (channel & 0x0F), then data 1 in bits 8 to 15 and data 2 in bits
    // 16 to 23. For example 0xB0 and 0x0F give 0xBF, and 123 gives 0x7B, so the value is 0x007BBF.
    const Case cases[] = {
        {0x95, 0x13, 0x00, 0x00, 0x000093}, // low nibble of kind, high nibble of channel dropped
        {0x90, 0x00, 60, 127, 0x7F3C90},    {0x80, 0x00, 60, 0, 0x003C80},
        {0xB0, 0x0F, 123, 0, 0x007BBF},     {0xC0, 0x09, 0x7F, 0x00, 0x007FC9},
        {0xE0, 0x00, 0x00, 0x40, 0x4000E0},
    };
    for (const Case& c : cases) {
        const MidiShortMessage m = MidiShortMessage::Make(c.kind, c.channel, c.d1, c.d2);
        EXPECT_EQ(m.Value(), c.value) << std::hex << int(c.kind) << " " << int(c.channel);
        EXPECT_EQ(m.zero, 0);
    }
}

TEST_F(MidiOutputTest, SendsReachTheOpenDeviceExactly)
{
    ASSERT_TRUE(out.Open(0));
    EXPECT_TRUE(out.SendNote(1, 0, 60, 127));
    EXPECT_TRUE(out.SendNote(0, 0, 60, 0));
    EXPECT_TRUE(out.SendControlChange(1, 0, 99)); // controller first, channel second
    EXPECT_TRUE(out.SendControlChange(10, 3, 64));
    EXPECT_TRUE(out.SendProgramChange(0, 19)); // data 2 is 0
    EXPECT_TRUE(out.SendShortMessage(0x95, 0x13, 1, 2));
    // SendNote(1, ...) gives status 0x90 and SendNote(0, ...) gives 0x80, so the second call is a
    // note off, not a note on with velocity 0.
    EXPECT_EQ(Sent(), (std::vector<uint32_t>{0x7F3C90, 0x003C80, 0x6301B0, 0x400AB3, 0x0013C0, 0x020193}));
}

TEST_F(MidiOutputTest, PitchBendSendsLowSevenBitsFirst)
{
    ASSERT_TRUE(out.Open(0));
    // Only the low 14 bits count: 0x4000 and 0x0000 both pack to 0x0000E0, and 0xFFFF packs like
    // 0x3FFF.
    const std::pair<uint16_t, uint32_t> cases[] = {
        {0x2000, 0x4000E0}, {0x3FFF, 0x7F7FE0}, {0x4000, 0x0000E0},
        {0x0000, 0x0000E0}, {0x0001, 0x0001E0}, {0xFFFF, 0x7F7FE0},
    };
    for (const auto& [value, packed] : cases) {
        recording->Clear();
        EXPECT_TRUE(out.SendPitchBend(0, value));
        EXPECT_EQ(Sent(), std::vector<uint32_t>{packed}) << std::hex << value;
    }
    recording->Clear();
    // 0x1234 splits into 0x1234 & 0x7F = 0x34 for data 1 and 0x1234 >> 7 = 0x24 for data 2.
    EXPECT_TRUE(out.Send14BitMessage(0xB0, 2, 0x1234));
    EXPECT_EQ(Sent(), std::vector<uint32_t>{0x2434B2});
}

TEST_F(MidiOutputTest, VolumePutsLeftInTheLowWord)
{
    ASSERT_TRUE(out.Open(0));
    // 0xFFFF for both sides gives 0xFFFFFFFF, and a zero side leaves its half of the word zero.
    EXPECT_TRUE(out.SetVolume(0xFFFF, 0xFFFF));
    EXPECT_TRUE(out.SetVolume(0x1234, 0));
    EXPECT_TRUE(out.SetVolume(0, 0xABCD));
    const auto m = recording->Messages();
    ASSERT_EQ(m.size(), 3u);
    for (const auto& r : m)
        EXPECT_EQ(r.kind, tRecordedMessage::tKind::Volume);
    EXPECT_EQ(m[0].value, 0xFFFFFFFFu);
    EXPECT_EQ(m[1].value, 0x00001234u);
    EXPECT_EQ(m[2].value, 0xABCD0000u);
}

TEST_F(MidiOutputTest, VolumeFailsOnAPortWithoutOne)
{
    ASSERT_TRUE(out.Open(1));
    EXPECT_FALSE(out.SetVolume(0xFFFF, 0xFFFF));
    EXPECT_TRUE(out.SendNote(1, 0, 60, 127));
}

TEST_F(MidiOutputTest, NothingWorksWithoutAnOpenDevice)
{
    EXPECT_FALSE(out.IsOpen());
    EXPECT_FALSE(out.SendNote(1, 0, 60, 127));
    EXPECT_FALSE(out.SetVolume(1, 1));
    EXPECT_FALSE(out.SetMetronomeTempo(120));
    EXPECT_FALSE(out.StartMetronome());
    EXPECT_FALSE(out.IsMetronomePlaying());
    EXPECT_FALSE(out.Close()); // nothing open: the platform refuses
    EXPECT_EQ(recording->Size(), 0u);
}

TEST_F(MidiOutputTest, SendsAfterCloseFail)
{
    ASSERT_TRUE(out.Open(0));
    ASSERT_TRUE(out.Close());
    EXPECT_FALSE(out.IsOpen());
    EXPECT_FALSE(out.SendNote(1, 0, 60, 127));
    EXPECT_FALSE(out.SendPitchBend(0, 0x2000));
    EXPECT_FALSE(out.SetVolume(0xFFFF, 0xFFFF));
    EXPECT_FALSE(out.SetMetronomeTempo(120));
    EXPECT_FALSE(out.Close());
    EXPECT_EQ(recording->Size(), 0u);
}

TEST_F(MidiOutputTest, ReopenClosesFirstAndAFailedOpenLeavesItClosed)
{
    ASSERT_TRUE(out.Open(0));
    ASSERT_TRUE(out.Open(1)); // the first stream is closed, not leaked
    EXPECT_TRUE(out.IsOpen());
    EXPECT_FALSE(out.SetVolume(1, 1)); // now on the port without volume
    // A count of 1 on each shows that Open(1) did not reopen device 0.
    EXPECT_EQ(device->OpenCount(), 1);
    EXPECT_EQ(port->OpenCount(), 1);

    device->SetFailOpen(true);
    EXPECT_FALSE(out.Open(0));
    EXPECT_FALSE(out.IsOpen());
    EXPECT_FALSE(out.SendNote(1, 0, 60, 127));

    // Only two devices are installed, so index 7 fails without touching any device.
    EXPECT_FALSE(out.Open(7)); // beyond the list
    EXPECT_FALSE(out.IsOpen());

    device->SetFailOpen(false);
    ASSERT_TRUE(out.Open(0)); // still usable after failures
    EXPECT_TRUE(out.SendNote(1, 0, 61, 100));
    EXPECT_EQ(Sent(), std::vector<uint32_t>{0x643D90});
}

TEST_F(MidiOutputTest, ListsDevicesByName)
{
    EXPECT_EQ(CMidiOutput::GetNumDevices(), 2u);
    std::wstring name = L"unchanged";
    EXPECT_TRUE(CMidiOutput::GetDeviceName(1, name));
    EXPECT_EQ(name, L"External port");
    name = L"unchanged";
    // On failure the output string keeps its old contents.
    EXPECT_FALSE(CMidiOutput::GetDeviceName(2, name));
    EXPECT_EQ(name, L"unchanged");
}

TEST(MidiDeviceNames, KeepTheWholeNameSoPortsOfOneDeviceStayApart)
{
    // ALSA names run past the 31 characters of the Windows record.
    const std::wstring first = L"Midi Through:Midi Through Port-0 14:0";
    // Both names share their first 31 characters ("Midi Through:" plus "Midi Through Port-"), so
    // cutting them there would make the two ports look the same. The é also checks that text
    // beyond ASCII comes back intact.
    const std::wstring second = L"Midi Through:Midi Through Port-1 14:1 \u00e9";
    auto recording = std::make_shared<tMidiRecording>();
    ScopedMidiDevices devices({std::make_shared<tRecordingMidiDevice>(recording, first, false),
                               std::make_shared<tRecordingMidiDevice>(recording, second, false)});
    std::wstring name;
    ASSERT_TRUE(CMidiOutput::GetDeviceName(0, name));
    EXPECT_EQ(name, first);
    ASSERT_TRUE(CMidiOutput::GetDeviceName(1, name));
    EXPECT_EQ(name, second);
}

} // namespace
