#include "midi/FluidSynthSink.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSystem.h"
#include "windows/fakedrv/FakeMidiLog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <mmsystem.h>

#include <string>
#include <vector>

// The device list of a program with the SoundFont beside it, over the fake
// MIDI driver that scripts/wine-test.sh installs: the embedded synth first,
// then every WinMM device, each opening on its own backend.

namespace {

class EmbeddedSynthList : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(midisys::FindSynthSoundFont().empty()) << "no TimGM6mb.sf2 beside the test program";
        ASSERT_EQ(midiOutGetNumDevs(), 1u) << "the fake MIDI driver is not installed: run these tests "
                                              "through scripts/wine-test.sh";
        HMODULE driver = ::GetModuleHandleW(L"winefake.drv");
        ASSERT_NE(driver, nullptr);
        take_ = reinterpret_cast<tFakeMidiTakeLog>(
            reinterpret_cast<void*>(::GetProcAddress(driver, "FakeMidiTakeLog")));
        ASSERT_NE(take_, nullptr);
        Take();
    }

    // The short messages the driver got since the last look.
    std::vector<unsigned long> Take()
    {
        std::vector<tFakeMidiRecord> log(4096);
        log.resize(take_(log.data(), static_cast<unsigned>(log.size())));
        std::vector<unsigned long> shorts;
        for (const auto& r : log) {
            if (r.kind == kFakeMidiShort)
                shorts.push_back(r.value);
        }
        return shorts;
    }

    tFakeMidiTakeLog take_ = nullptr;
};

TEST_F(EmbeddedSynthList, LeadsWithTheEmbeddedSynthThenTheSystemsDevices)
{
    const uint32_t system = midiOutGetNumDevs();
    ASSERT_EQ(CMidiOutput::GetNumDevices(), system + 1);
    struct Case {
        uint32_t id;
        std::wstring name;
        uint16_t technology;
    };
    std::vector<Case> cases = {{0, L"Embedded synth (FluidSynth)", midisys::kTechSoftwareSynth}};
    for (uint32_t i = 0; i < system; ++i) {
        MIDIOUTCAPSW native{};
        ASSERT_EQ(midiOutGetDevCapsW(i, &native, sizeof native), MMSYSERR_NOERROR);
        cases.push_back({i + 1, native.szPname, native.wTechnology});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        midisys::tMidiOutCaps caps;
        ASSERT_EQ(midisys::OutGetDevCaps(c.id, &caps, sizeof caps), midisys::kNoError);
        EXPECT_EQ(caps.name, c.name);
        EXPECT_EQ(caps.technology, c.technology);
    }
    std::wstring past = L"unchanged";
    EXPECT_FALSE(CMidiOutput::GetDeviceName(system + 1, past));
    EXPECT_EQ(past, L"unchanged");
}

TEST_F(EmbeddedSynthList, EachEntryPlaysOnItsOwnBackend)
{
    struct Case {
        uint32_t id;
        std::vector<unsigned long> atTheDriver;
    };
    const Case cases[] = {
        {0, {}},                   // the synth: nothing reaches the system's device
        {1, {0x7F3C90, 0x003C80}}, // the fake driver's device, through WinMM
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        CMidiOutput port;
        ASSERT_TRUE(port.Open(c.id));
        Take(); // what opening sends (program, controllers) is not looked at
        EXPECT_TRUE(port.SendNote(1, 0, 60, 127));
        EXPECT_TRUE(port.SendNote(0, 0, 60, 0));
        EXPECT_TRUE(port.Close());
        std::vector<unsigned long> notes;
        for (unsigned long m : Take()) {
            if ((m & 0xE0) == 0x80)
                notes.push_back(m);
        }
        EXPECT_EQ(notes, c.atTheDriver);
    }
}

} // namespace
