/*
 * Tests the metronome of CMidiOutput against a tVirtualStreamClock. ScopedMidiDevices installs
 * that clock together with a tRecordingMidiDevice, so each click is recorded with a virtual time
 * that moves only when Advance is called. tPort exposes the protected RebuildBeatEvents. Clicks
 * keeps only messages with status 0x99, and Bars builds the note sequence the tests expect. The
 * tests cover beat timing, the port defaults, time signatures, long runs, tempo and settings
 * changes, stopping, and settings made while the port is closed.
 */
#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"
#include "midi/StreamClock.h"

#include <gtest/gtest.h>

using namespace midisys;

namespace {

// The using-declaration makes the protected RebuildBeatEvents public on tPort so a test can call
// it.
class tPort : public CMidiOutput {
public:
    using CMidiOutput::RebuildBeatEvents;
};

// 0x99 is MIDI note on for channel index 9, the channel every click uses.
constexpr uint8_t kClick = 0x99;

class MetronomeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(out.Open(0)); }

    std::vector<tRecordedMessage> Clicks() const { return recording->WithStatus(kClick); }
    std::vector<uint8_t> ClickNotes() const
    {
        std::vector<uint8_t> notes;
        for (const auto& m : Clicks())
            notes.push_back(m.Data1());
        return notes;
    }
    // Puts the downbeat note on every beatsPerBar-th click, e.g. Bars(76, 77, 4, 6) gives 76 77 77
    // 77 76 77.
    static std::vector<uint8_t> Bars(uint8_t down, uint8_t up, size_t beatsPerBar, size_t clicks)
    {
        std::vector<uint8_t> v;
        for (size_t k = 0; k < clicks; ++k)
            v.push_back(k % beatsPerBar == 0 ? down : up);
        return v;
    }
    // ASSERT_TRUE inside a void helper returns only from Advance, so a failed advance does not
    // stop the calling test.
    void Advance(int64_t us) { ASSERT_TRUE(clock->AdvanceBy(us)); }

    std::shared_ptr<tMidiRecording> recording = std::make_shared<tMidiRecording>();
    std::shared_ptr<tVirtualStreamClock> clock = std::make_shared<tVirtualStreamClock>(1'000'000);
    // Members are built in declaration order and destroyed in reverse, so out closes before
    // devices, clock and recording go away.
    ScopedMidiDevices devices{{std::make_shared<tRecordingMidiDevice>(recording)}, clock};
    tPort out;
};

// beat is whole microseconds, e.g. 97 bpm gives 618556; advancing 40.5 beats yields 40 clicks, the
// k-th one k beats after the start. The 1 µs tolerance allows for rounding.
TEST_F(MetronomeTest, ClicksOnceABeatAtTheSetTempo)
{
    for (uint16_t bpm : {120, 200, 40, 97}) {
        SCOPED_TRACE(bpm);
        recording->Clear();
        ASSERT_TRUE(out.SetMetronomeTempo(bpm));
        const int64_t start = clock->NowUs();
        ASSERT_TRUE(out.StartMetronome());
        EXPECT_TRUE(out.IsMetronomePlaying());
        const int64_t beat = 60'000'000 / bpm;
        Advance(beat * 40 + beat / 2);
        const auto clicks = Clicks();
        ASSERT_EQ(clicks.size(), 40u);
        for (size_t k = 0; k < clicks.size(); ++k)
            EXPECT_NEAR(clicks[k].timeUs, start + beat * static_cast<int64_t>(k + 1), 1) << k;
        ASSERT_TRUE(out.StopMetronome());
    }
}

// At 120 bpm, 2 s holds 4 beats. The packed value reads status 0x99, note 0x28 (40) and velocity
// 0x7F (127), lowest byte first.
TEST_F(MetronomeTest, PortDefaultsClickTheDownbeatAtFullVelocity)
{
    uint32_t ts;
    uint8_t down, up, vel;
    ASSERT_TRUE(out.GetMetronomeSettings(ts, down, up, vel));
    EXPECT_EQ(ts, 0u);
    EXPECT_EQ(down, 40);
    EXPECT_EQ(up, 37);
    EXPECT_EQ(vel, 127);
    ASSERT_TRUE(out.SetMetronomeTempo(120));
    ASSERT_TRUE(out.StartMetronome());
    Advance(2'000'000);
    const auto clicks = Clicks();
    ASSERT_EQ(clicks.size(), 4u);
    for (const auto& c : clicks)
        EXPECT_EQ(c.value, 0x7F2899u); // note on, channel 9, note 40, velocity 127
}

// At 200 bpm a beat is 300 ms, so 72 beats are advanced. ts 3 gives bars of 4, 2 of 3, 1 of 2, and
// 0 or anything above 3 makes every click a downbeat.
TEST_F(MetronomeTest, TimeSignaturesMakeWholeBarsInEveryBuffer)
{
    struct Case {
        uint32_t ts;
        size_t beats;
    };
    // Above 3 plays like 0: every click the downbeat.
    for (const Case c : {Case{3, 4}, Case{2, 3}, Case{1, 2}, Case{0, 1}, Case{4, 1}, Case{0xFFFFFFFF, 1}}) {
        SCOPED_TRACE(c.ts);
        recording->Clear();
        ASSERT_TRUE(out.SetMetronomeSettings(c.ts, 76, 77, 64));
        EXPECT_FALSE(out.IsMetronomePlaying());
        ASSERT_TRUE(out.SetMetronomeTempo(200));
        ASSERT_TRUE(out.StartMetronome());
        Advance(300'000 * 72); // six buffers
        EXPECT_EQ(ClickNotes(), Bars(76, 77, c.beats, 72));
        for (const auto& m : Clicks())
            EXPECT_EQ(m.Data2(), 64);
        ASSERT_TRUE(out.StopMetronome());
    }
}

// After 300 beats the last click lands exactly 150 s after the start, so timing does not drift as
// buffers are reused.
TEST_F(MetronomeTest, BuffersKeepCyclingForHundredsOfBeats)
{
    ASSERT_TRUE(out.SetMetronomeSettings(3, 76, 77, 64));
    ASSERT_TRUE(out.SetMetronomeTempo(120));
    const int64_t start = clock->NowUs();
    ASSERT_TRUE(out.StartMetronome());
    Advance(500'000 * 300);
    const auto clicks = Clicks();
    ASSERT_EQ(clicks.size(), 300u); // 25 rounds of each of the three buffers
    EXPECT_EQ(ClickNotes(), Bars(76, 77, 4, 300));
    EXPECT_EQ(clicks.back().timeUs, start + 500'000 * 300);
    EXPECT_TRUE(out.IsMetronomePlaying());
}

// The new tempo counts from the last click at +1 s, so the clicks fall at +0.5, +1, +2, +3 and +4
// s.
TEST_F(MetronomeTest, TempoChangeAppliesToTheRunningStream)
{
    ASSERT_TRUE(out.SetMetronomeTempo(120));
    const int64_t start = clock->NowUs();
    ASSERT_TRUE(out.StartMetronome());
    Advance(1'000'000); // clicks at +0.5 s and +1.0 s
    ASSERT_TRUE(out.SetMetronomeTempo(60));
    Advance(3'000'000);
    const auto clicks = Clicks();
    ASSERT_EQ(clicks.size(), 5u);
    EXPECT_EQ(clicks[2].timeUs, start + 2'000'000);
    EXPECT_EQ(clicks[4].timeUs, start + 4'000'000);
}

// The refused zero leaves the 200 bpm tempo, so the first click comes 300 ms after the start.
TEST_F(MetronomeTest, TempoZeroIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(out.SetMetronomeTempo(200));
    EXPECT_FALSE(out.SetMetronomeTempo(0));
    const int64_t start = clock->NowUs();
    ASSERT_TRUE(out.StartMetronome());
    Advance(300'000);
    ASSERT_EQ(Clicks().size(), 1u);
    EXPECT_EQ(Clicks()[0].timeUs, start + 300'000);
}

// Six and a half beats in, the settings change. The next click comes one beat after the change and
// opens a bar of three with the new notes and velocity, and the getter returns the new values.
TEST_F(MetronomeTest, SettingsChangeWhilePlayingRestartsOnADownbeat)
{
    ASSERT_TRUE(out.SetMetronomeSettings(3, 76, 77, 64));
    ASSERT_TRUE(out.SetMetronomeTempo(120));
    ASSERT_TRUE(out.StartMetronome());
    Advance(500'000 * 6 + 200'000); // mid-bar: 76 77 77 77 76 77 played
    recording->Clear();
    const int64_t changed = clock->NowUs();
    ASSERT_TRUE(out.SetMetronomeSettings(2, 50, 51, 90));
    EXPECT_TRUE(out.IsMetronomePlaying());
    Advance(500'000 * 7);
    const auto clicks = Clicks();
    ASSERT_EQ(clicks.size(), 7u);
    EXPECT_EQ(clicks[0].timeUs, changed + 500'000);
    EXPECT_EQ(ClickNotes(), Bars(50, 51, 3, 7));
    EXPECT_EQ(clicks[0].Data2(), 90);

    uint32_t ts;
    uint8_t down, up, vel;
    ASSERT_TRUE(out.GetMetronomeSettings(ts, down, up, vel));
    EXPECT_EQ(std::make_tuple(ts, down, up, vel), std::make_tuple(2u, uint8_t{50}, uint8_t{51}, uint8_t{90}));
}

// At 120 bpm, 1.25 s holds 2 clicks. A second stop still returns true, and a restart clicks first
// one beat later.
TEST_F(MetronomeTest, StopSilencesAndStoppingTwiceSucceeds)
{
    ASSERT_TRUE(out.SetMetronomeTempo(120));
    ASSERT_TRUE(out.StartMetronome());
    Advance(1'250'000);
    ASSERT_EQ(Clicks().size(), 2u);
    EXPECT_TRUE(out.StopMetronome());
    EXPECT_TRUE(out.StopMetronome());
    EXPECT_FALSE(out.IsMetronomePlaying());
    Advance(10'000'000);
    EXPECT_EQ(Clicks().size(), 2u);
    // And it starts again from a downbeat a whole beat later.
    const int64_t restart = clock->NowUs();
    ASSERT_TRUE(out.StartMetronome());
    Advance(500'000);
    ASSERT_EQ(Clicks().size(), 3u);
    EXPECT_EQ(Clicks()[2].timeUs, restart + 500'000);
}

TEST_F(MetronomeTest, RebuildIsRefusedWhilePlaying)
{
    ASSERT_TRUE(out.StartMetronome());
    EXPECT_FALSE(out.RebuildBeatEvents());
    ASSERT_TRUE(out.StopMetronome());
    EXPECT_TRUE(out.RebuildBeatEvents());
}

// Close stops playing, so only the click at 0.5 s is recorded. Settings made while closed are kept
// but StartMetronome fails; after reopening, ts 1 plays bars of two with the stored notes.
TEST_F(MetronomeTest, SettingsAreStoredWhileClosedAndCloseStopsTheClicks)
{
    ASSERT_TRUE(out.SetMetronomeTempo(120));
    ASSERT_TRUE(out.StartMetronome());
    Advance(600'000);
    ASSERT_TRUE(out.Close());
    EXPECT_FALSE(out.IsMetronomePlaying());
    Advance(5'000'000);
    EXPECT_EQ(Clicks().size(), 1u);

    EXPECT_TRUE(out.SetMetronomeSettings(1, 60, 61, 70));
    EXPECT_FALSE(out.StartMetronome());
    EXPECT_FALSE(out.IsMetronomePlaying());
    ASSERT_TRUE(out.Open(0));
    ASSERT_TRUE(out.SetMetronomeTempo(120));
    recording->Clear();
    ASSERT_TRUE(out.StartMetronome());
    Advance(2'000'000);
    EXPECT_EQ(ClickNotes(), Bars(60, 61, 2, 4));
}

} // namespace
