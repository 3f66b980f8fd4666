/*
 * Checks what the MIDI layer reports on a Linux machine with no ALSA sequencer device, and which
 * packed short messages become bytes for a port. A message packs its status in the low byte and
 * the data bytes above it.
 */
#include "midi/FluidSynthSink.h"
#include "midi/MidiOutput.h"
#include "midi/RtMidiPorts.h"

#include <gtest/gtest.h>

#include <unistd.h>

// The system's MIDI ports on Linux, through RtMidi's ALSA backend.
using namespace midisys;

namespace {

TEST(SystemDevices, NoSequencerMeansNoPorts)
{
    // The first test only means something without a sequencer, so a machine that has one skips it
    // instead of failing.
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    EXPECT_TRUE(SystemMidiPorts().empty());
    // With no system ports, the device count is 0 or 1, depending only on whether a synth sound
    // font is found.
    EXPECT_EQ(CMidiOutput::GetNumDevices(), FindSynthSoundFont().empty() ? 0u : 1u);
    std::wstring name = L"kept";
    // Index 1 is past a count of 0 or 1, so the lookup must fail and leave the caller's string as
    // it was.
    EXPECT_FALSE(CMidiOutput::GetDeviceName(1, name));
    EXPECT_EQ(name, L"kept");
}

TEST(SystemDevices, PortsGetWellFormedBytesOnly)
{
    struct Case {
        uint32_t message;
        size_t length;
    };
    // For example, 0x7F3C90 splits into status 0x90 then 0x3C and 0x7F, three bytes; a 0xC0
    // program change takes two; any data byte of 0x80 or more rejects the whole message with
    // length 0.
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
        // Even a rejected message has its low byte stored in bytes[0].
        EXPECT_EQ(bytes[0], c.message & 0xFF);
    }
}

} // namespace
