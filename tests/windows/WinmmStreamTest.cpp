/*
 * Tests CMidiOutput against Wine's WinMM MIDI streams by reading back the fake driver's log. The
 * fixture finds the loaded driver module, resolves its log-draining export and empties the log in
 * SetUp, so each test sees only its own messages. Each test opens device 0, sends notes, volume or
 * metronome settings, then drains the log with Take and compares record kinds, packed values or
 * click timing. Clicks reduces a log to the metronome's channel-10 note-ons, and the metronome
 * tests run in real time with loose bounds.
 */
#include "midi/MidiOutput.h"
#include "windows/fakedrv/FakeMidiLog.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>
#include <vector>

// WinMM MIDI streams as Wine implements them, over the fake MIDI driver that
// scripts/wine-test.sh installs: every message reaching the device is in the
// driver's log with its time stamp.

namespace {

using namespace std::chrono_literals;

// One metronome click from the log: the note and velocity bytes of a 0x99 short message, and the
// driver's time stamp in microseconds.
struct tClick {
    uint8_t note;
    uint8_t velocity;
    unsigned long long micros;
};

class WinmmStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A count of exactly one means device index 0, used by every test, is the fake driver's
        // device.
        ASSERT_EQ(CMidiOutput::GetNumDevices(), 1u) << "the fake MIDI driver is not installed: run "
                                                       "these tests through scripts/wine-test.sh";
        // GetModuleHandleW finds the driver only if it is already loaded into this process; it
        // does not load it.
        HMODULE driver = ::GetModuleHandleW(L"winefake.drv");
        ASSERT_NE(driver, nullptr);
        take_ = reinterpret_cast<tFakeMidiTakeLog>(
            reinterpret_cast<void*>(::GetProcAddress(driver, "FakeMidiTakeLog")));
        ASSERT_NE(take_, nullptr);
        // Drains whatever was logged before this test, such as records left by an earlier test.
        Take();
    }

    // Drains at most 4096 records; the export's return value is taken as the number written, so
    // the vector shrinks to it.
    std::vector<tFakeMidiRecord> Take()
    {
        std::vector<tFakeMidiRecord> log(4096);
        log.resize(take_(log.data(), static_cast<unsigned>(log.size())));
        return log;
    }

    static std::vector<tClick> Clicks(const std::vector<tFakeMidiRecord>& log)
    {
        std::vector<tClick> clicks;
        for (const auto& r : log) {
            // Low byte 0x99 is a note-on on channel 10, the percussion channel; the next bytes are
            // note and velocity. For example, 0x404C99 gives note 0x4C = 76 and velocity 0x40 =
            // 64.
            if (r.kind == kFakeMidiShort && (r.value & 0xFF) == 0x99)
                clicks.push_back(
                    {static_cast<uint8_t>(r.value >> 8), static_cast<uint8_t>(r.value >> 16), r.micros});
        }
        return clicks;
    }

    tFakeMidiTakeLog take_ = nullptr;
};

TEST_F(WinmmStream, ListsTheDriversDevice)
{
    std::wstring name = L"unchanged";
    EXPECT_TRUE(CMidiOutput::GetDeviceName(0, name));
    EXPECT_EQ(name, L"Melodeck Fake MIDI");
    std::wstring missing = L"unchanged";
    EXPECT_FALSE(CMidiOutput::GetDeviceName(1, missing));
    EXPECT_EQ(missing, L"unchanged");
}

TEST_F(WinmmStream, ShortMessagesAndVolumeGoOutOnTheStreamHandle)
{
    CMidiOutput port;
    ASSERT_TRUE(port.Open(0));
    EXPECT_TRUE(port.SendNote(1, 0, 60, 127));
    EXPECT_TRUE(port.SendNote(0, 0, 60, 0));
    EXPECT_TRUE(port.SendPitchBend(2, 0x3FFF));
    EXPECT_TRUE(port.SendProgramChange(9, 5));
    EXPECT_TRUE(port.SetVolume(0x1234, 0));
    EXPECT_TRUE(port.Close());
    // After Close, sends and volume changes fail, and want lists nothing from them.
    EXPECT_FALSE(port.SendNote(1, 0, 60, 127));
    EXPECT_FALSE(port.SetVolume(0xFFFF, 0xFFFF));

    std::vector<std::pair<unsigned, unsigned long>> got;
    for (const auto& r : Take())
        got.emplace_back(r.kind, r.value);
    // Short values pack status | data1 << 8 | data2 << 16. For example, 0x7F3C90 is status 0x90,
    // note 60, velocity 127, and a pitch bend of 0x3FFF splits into the two 7-bit bytes 0x7F, 0x7F
    // after status 0xE2.
    const std::vector<std::pair<unsigned, unsigned long>> want = {
        {kFakeMidiShort, 0x7F3C90}, {kFakeMidiShort, 0x003C80}, {kFakeMidiShort, 0x7F7FE2},
        {kFakeMidiShort, 0x0005C9}, {kFakeMidiVolume, 0x1234},
    };
    // Open, reset and close messages around ours belong to Wine's stream layer.
    std::vector<std::pair<unsigned, unsigned long>> ours;
    for (const auto& g : got) {
        if (g.first == kFakeMidiShort || g.first == kFakeMidiVolume)
            ours.push_back(g);
    }
    EXPECT_EQ(ours, want);
    // The stream's open and close records bracket the whole log.
    EXPECT_EQ(got.front().first, static_cast<unsigned>(kFakeMidiOpen));
    EXPECT_EQ(got.back().first, static_cast<unsigned>(kFakeMidiClose));
}

TEST_F(WinmmStream, MetronomeClicksEveryHalfSecondAt120Bpm)
{
    CMidiOutput port;
    ASSERT_TRUE(port.Open(0));
    ASSERT_TRUE(port.SetMetronomeSettings(3, 76, 77, 64));
    // At 120 bpm a beat is 500 ms, so 6.8 s gives 13 or 14 clicks, and 12 are needed. The accent
    // note 76 falls on every fourth click.
    ASSERT_TRUE(port.SetMetronomeTempo(120));
    ASSERT_TRUE(port.StartMetronome());
    std::this_thread::sleep_for(6800ms);
    const std::vector<tClick> clicks = Clicks(Take());
    EXPECT_TRUE(port.StopMetronome());
    EXPECT_TRUE(port.Close());

    ASSERT_GE(clicks.size(), 12u);
    for (size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_EQ(clicks[i].note, i % 4 == 0 ? 76 : 77) << "click " << i;
        EXPECT_EQ(clicks[i].velocity, 64);
    }
    // Wide margins: the machine is shared; the total over 11 beats is the firm figure.
    for (size_t i = 1; i < 12; ++i) {
        const double ms = (clicks[i].micros - clicks[i - 1].micros) / 1000.0;
        EXPECT_GT(ms, 350.0) << "beat " << i;
        EXPECT_LT(ms, 650.0) << "beat " << i;
    }
    // Eleven intervals of 500 ms make 5500 ms.
    const double total = (clicks[11].micros - clicks[0].micros) / 1000.0;
    EXPECT_NEAR(total, 5500.0, 400.0);
}

TEST_F(WinmmStream, BuffersAreRequeuedThroughDoneForMoreThanThirtySixBeats)
{
    CMidiOutput port;
    ASSERT_TRUE(port.Open(0));
    ASSERT_TRUE(port.SetMetronomeSettings(3, 76, 77, 64));
    // At 200 bpm a beat is 300 ms, so 50 clicks take about 15 s, well inside the 30 s deadline.
    ASSERT_TRUE(port.SetMetronomeTempo(200));
    ASSERT_TRUE(port.StartMetronome());
    // Three buffers hold 36 beats: every beat past them was requeued.
    std::vector<tClick> clicks;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (clicks.size() < 50 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        for (const auto& c : Clicks(Take()))
            clicks.push_back(c);
    }
    EXPECT_TRUE(port.IsMetronomePlaying());
    EXPECT_TRUE(port.StopMetronome());
    EXPECT_TRUE(port.Close());

    // Beats 30 to 41 straddle beat 36, where the first requeued buffer plays; 600 ms is twice the
    // 300 ms beat.
    ASSERT_GE(clicks.size(), 50u);
    for (size_t i = 0; i < clicks.size(); ++i)
        EXPECT_EQ(clicks[i].note, i % 4 == 0 ? 76 : 77) << "click " << i;
    // No gap where a buffer was handed back and queued again.
    for (size_t i = 30; i < 42; ++i)
        EXPECT_LT((clicks[i].micros - clicks[i - 1].micros) / 1000.0, 600.0) << "beat " << i;
}

TEST_F(WinmmStream, SettingsChangeRestartsOnADownbeatAndStopRequeuesNothing)
{
    CMidiOutput port;
    ASSERT_TRUE(port.Open(0));
    ASSERT_TRUE(port.SetMetronomeSettings(3, 76, 77, 64));
    ASSERT_TRUE(port.SetMetronomeTempo(200));
    ASSERT_TRUE(port.StartMetronome());
    std::this_thread::sleep_for(1000ms); // a bar and a bit: mid-bar now
    ASSERT_TRUE(port.SetMetronomeSettings(2, 60, 61, 100));
    EXPECT_TRUE(port.IsMetronomePlaying());
    // Clicks of the old bar logged before the change lead the log; from the
    // first new click on, every bar is whole and starts on the downbeat.
    std::vector<tClick> after;
    const auto end = std::chrono::steady_clock::now() + 8s;
    while (after.size() < 6 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(200ms);
        for (const auto& c : Clicks(Take())) {
            // Clicks still using the old notes 76 and 77 are skipped only until the first new
            // click. After that every click is kept, so a late old click fails the note check.
            if (!after.empty() || (c.note != 76 && c.note != 77))
                after.push_back(c);
        }
    }
    ASSERT_GE(after.size(), 6u);
    for (size_t i = 0; i < after.size(); ++i) {
        // The new bar has three clicks: accent 60, then 61 twice.
        EXPECT_EQ(after[i].note, i % 3 == 0 ? 60 : 61) << "click " << i;
        EXPECT_EQ(after[i].velocity, 100);
    }

    ASSERT_TRUE(port.StopMetronome());
    EXPECT_FALSE(port.IsMetronomePlaying());
    // Drains clicks logged up to the stop, so the 1.2 s window counts only clicks played after
    // StopMetronome returned.
    Take();
    std::this_thread::sleep_for(1200ms);
    EXPECT_TRUE(Clicks(Take()).empty()) << "a buffer handed back by the stop was played again";
    // Stopping an already stopped metronome still succeeds.
    EXPECT_TRUE(port.StopMetronome());

    // Everything was unprepared: the metronome starts again.
    ASSERT_TRUE(port.StartMetronome());
    std::this_thread::sleep_for(800ms);
    const std::vector<tClick> again = Clicks(Take());
    ASSERT_FALSE(again.empty());
    // The restart begins on a downbeat and keeps the new accent note.
    EXPECT_EQ(again.front().note, 60);
    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsMetronomePlaying());
}

} // namespace
