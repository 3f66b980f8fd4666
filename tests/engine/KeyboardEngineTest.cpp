/*
 * Drives CKeyboardEngine the way its worker does, through ApplyChannelReadings with one touch
 * state per channel and ApplyControlReadings with a wheel reading and a slider sample, and checks
 * what reaches the MIDI output and the key notifications. A recording device stands in as device 0
 * and a virtual stream clock runs the stream, so metronome clicks appear only when a test advances
 * that clock. Short messages are compared as hex text, status first. Sent() drains everything but
 * the 0x99 clicks, while Clicks() lists the clicks with their times and leaves clearing to the
 * caller. Key notifications are read from RecordingKeyTarget as "down N" or "up N".
 */
#include "engine/KeyboardEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/RecordingKeyTarget.h"
#include "midi/MidiEventObserver.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/StreamClock.h"
#include "sys/Clock.h"

namespace {

using Strings = std::vector<std::string>;
using ChannelStates = std::vector<std::vector<int32_t>>;

// Touch channels of the keys C, C#, D, ... B and of instrument buttons 1..12.
constexpr int kKeyChannel[12] = {5, 0, 6, 1, 7, 8, 2, 9, 3, 10, 4, 11};
// Buttons 1..6 sit on channels 20..25, and buttons 7..12 run backwards from 31 down to 26.
constexpr int kButtonChannel[12] = {20, 21, 22, 23, 24, 25, 31, 30, 29, 28, 27, 26};

// A pass in which every channel reports one state: 1 for the touched ones.
ChannelStates Touching(std::initializer_list<int> touched)
{
    // Every one of the 32 channels gets a one-element list, so each channel has a reading this
    // pass; a touched index must be below 32.
    ChannelStates states(32, std::vector<int32_t>{0});
    for (int c : touched)
        states[c] = {1};
    return states;
}

// Renders a volume change as its full 32-bit value in eight hex digits and any other message as
// three hex bytes; both fit the 32-byte buffer with room to spare.
std::string Text(const midisys::tRecordedMessage& m)
{
    char text[32];
    if (m.kind == midisys::tRecordedMessage::tKind::Volume)
        std::snprintf(text, sizeof text, "volume %08X", unsigned(m.value));
    else
        std::snprintf(text, sizeof text, "%02X %02X %02X", m.Status(), m.Data1(), m.Data2());
    return text;
}

std::vector<std::shared_ptr<midisys::iMidiDevice>>
OneRecordingDevice(const std::shared_ptr<midisys::tMidiRecording>& recording)
{
    // One device in the list means only id 0 can be opened, which the tests that open id 1 rely
    // on.
    return {std::make_shared<midisys::tRecordingMidiDevice>(recording)};
}

// An engine on one recording device whose stream runs on virtual time, with
// its key notifications recorded; the output is open and the opening
// messages are already taken.
class KeyboardEngineTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The target is set before the output opens, so no notification posted from then on is
        // lost.
        engine.SetNotifyWindow(&keys);
        ASSERT_TRUE(engine.OpenMidiOutput(0));
        // Opening sends the engine's whole state; clearing here lets each test compare only what
        // it causes itself.
        recording->Clear();
    }

    // Short messages and volume changes since the last call, metronome clicks left out.
    Strings Sent()
    {
        Strings out;
        // Keeps volume entries and every short message except the 0x99 metronome clicks, then
        // empties the recording so that the next call sees only newer messages.
        for (const auto& m : recording->Messages())
            if (m.kind != midisys::tRecordedMessage::tKind::ShortMessage || m.Status() != 0x99)
                out.push_back(Text(m));
        recording->Clear();
        return out;
    }

    // Metronome clicks with their times in ms since the stream clock's start.
    Strings Clicks()
    {
        Strings out;
        for (const auto& m : recording->WithStatus(0x99))
            out.push_back(Text(m) + " @" + std::to_string(m.timeUs / 1000));
        return out;
    }

    // Turns the wheel (clockwise as the user sees it) by `degrees` in steps
    // the dial accepts, one control pass per step, the slider at rest.
    void TurnWheel(int degrees)
    {
        // Example: TurnWheel(-1500) runs 37 steps of -40 and then one of -20.
        while (degrees != 0) {
            const int step = degrees > 0 ? std::min(degrees, 40) : std::max(degrees, -40);
            // Adding 360 before the modulo keeps the angle in 0..359 when it turns backwards: from
            // 0, a step of -40 gives 320.
            wheelAngle_ = (wheelAngle_ + step + 360) % 360;
            // The reading is 359 minus the angle, so a clockwise turn lowers the raw reading; 511
            // is the slider sample these tests treat as rest.
            engine.ApplyControlReadings(uint16_t(359 - wheelAngle_), 511);
            degrees -= step;
        }
    }

    // recording and clock are declared before devices because devices is built from them.
    std::shared_ptr<midisys::tMidiRecording> recording = std::make_shared<midisys::tMidiRecording>();
    std::shared_ptr<midisys::tVirtualStreamClock> clock = std::make_shared<midisys::tVirtualStreamClock>();
    midisys::ScopedMidiDevices devices{OneRecordingDevice(recording), clock};
    RecordingKeyTarget keys;
    // Declared last, so it is destroyed first, while keys and the installed devices still exist.
    CKeyboardEngine engine;

private:
    // Angle 0 gives reading 359, the value the other tests pass for a wheel that has not moved.
    int wheelAngle_ = 0; // the dial's reference angle after construction
};

TEST(KeyboardEngine, StartsFromTheDefaults)
{
    CKeyboardEngine engine;
    EXPECT_EQ(engine.GetPresets(), (CKeyboardEngine::Presets{0, 13, 19, 26, 40, 57, 65, 71, 75, 81, 94, 98}));
    EXPECT_EQ(engine.GetPresetIndex(), 0);
    EXPECT_EQ(engine.GetEffectIndex(), 0);
    EXPECT_EQ(engine.GetEffectValue(), 0);
    // Output volume starts at the top of its 0..127 range, and a tempo of 0 means the metronome is
    // off.
    EXPECT_EQ(engine.GetOutputVolume(), 127);
    EXPECT_EQ(engine.GetOctave(), 4);
    EXPECT_EQ(engine.GetTempo(), 0);
    EXPECT_FALSE(engine.IsMetronomePlaying());
    int32_t ts = -1;
    uint8_t down = 0, up = 0, vel = 0;
    engine.GetMetronome(ts, down, up, vel);
    EXPECT_EQ(ts, 3);
    EXPECT_EQ(down, 76);
    EXPECT_EQ(up, 77);
    EXPECT_EQ(vel, 64);
}

TEST_F(KeyboardEngineTest, OpeningBringsTheDeviceToTheEngineState)
{
    ASSERT_TRUE(engine.OpenMidiOutput(0));
    // After the volume come controller 121 (reset all controllers), the program of preset 0,
    // modulation 0, pitch bend centred at 0x40 0x40, and controller 10 at 0x40.
    EXPECT_EQ(Sent(),
              (Strings{"volume FFFFFFFF", "B0 79 00", "C0 00 00", "B0 01 00", "E0 40 40", "B0 0A 40"}));

    // Volume 64 scales to 64 x 65535 / 127 = 33025.5, rounded to 0x8102 in each 16-bit half;
    // preset 4 is program 40 = 0x28, and effect 2's value 9 goes out on controller 10.
    engine.SetOutputVolume(64);
    engine.SelectPreset(4);
    engine.SelectEffect(2, false);
    engine.SetEffectValue(9);
    Sent();
    ASSERT_TRUE(engine.OpenMidiOutput(0));
    EXPECT_EQ(Sent(),
              (Strings{"volume 81028102", "B0 79 00", "C0 28 00", "B0 01 00", "E0 40 40", "B0 0A 09"}));
}

TEST_F(KeyboardEngineTest, OpeningADeviceThatDoesNotExistLeavesTheOutputClosed)
{
    EXPECT_FALSE(engine.OpenMidiOutput(1)); // one device: id 0 only
    // With no output open, SendEffect reports failure, yet the volume change is still kept and
    // reaches the device once it opens.
    EXPECT_FALSE(engine.SendEffect(0, 5));
    engine.SetOutputVolume(10);
    EXPECT_EQ(Sent(), Strings{});
    EXPECT_FALSE(engine.CloseMidiOutput()); // nothing left open
    EXPECT_TRUE(engine.OpenMidiOutput(0));
    // 10 x 65535 / 127 = 5160.2, which rounds to 5160 = 0x1428.
    EXPECT_EQ(Sent().front(), "volume 14281428"); // 10 of 127
}

TEST_F(KeyboardEngineTest, SliderDrivesTheSelectedEffect)
{
    // Opening sent modulation 0 already: a pass that leaves it there sends nothing.
    struct Case {
        uint16_t sample;
        Strings modulation;
    } const cases[] = {
        {0, {"B0 01 7F"}}, {255, {"B0 01 40"}}, {256, {"B0 01 3F"}}, {509, {}}, {511, {}}, {1000, {}},
    };
    // The fixture's engine has to give the only device up before each fresh engine can open it.
    ASSERT_TRUE(engine.CloseMidiOutput()); // the device is the fresh engines' now
    for (const auto& c : cases) {
        // A new engine per case keeps earlier samples out of the average.
        CKeyboardEngine fresh; // an empty smoother: the first reading is the average
        ASSERT_TRUE(fresh.OpenMidiOutput(0));
        recording->Clear();
        fresh.ApplyControlReadings(359, c.sample); // wheel at rest: the metronome stays off
        EXPECT_EQ(Sent(), c.modulation) << c.sample;
        EXPECT_FALSE(fresh.IsMetronomePlaying());
    }
}

TEST_F(KeyboardEngineTest, SliderIsSmoothedOverTheLastTenPasses)
{
    // The second message is 0x60: the mean 95.5 rounds up to 96.
    engine.ApplyControlReadings(359, 0);   // 127
    engine.ApplyControlReadings(359, 255); // 64 -> mean 95.5
    EXPECT_EQ(Sent(), (Strings{"B0 01 7F", "B0 01 60"}));
    // After nine more passes the window of ten holds only readings of 64.
    for (int i = 0; i < 9; ++i)
        engine.ApplyControlReadings(359, 255); // the 127 has dropped out
    EXPECT_EQ(Sent().back(), "B0 01 40");
    EXPECT_EQ(engine.GetEffectValue(), 64);
}

TEST_F(KeyboardEngineTest, EachEffectSendsItsOwnMessage)
{
    struct Case {
        uint8_t effect;
        uint8_t value;
        bool ok;
        Strings sent;
    } const cases[] = {
        {0, 0, true, {"B0 01 00"}},
        {0, 127, true, {"B0 01 7F"}},
        {1, 0, true, {"E0 00 00"}},
        {1, 64, true, {"E0 40 40"}},
        {1, 127, true, {"E0 7F 7F"}},
        {2, 5, true, {"B0 0A 05"}},
        {3, 10, false, {}},
        {255, 10, false, {}},
        // never a data byte above 127, whatever a caller hands in
        {0, 200, true, {"B0 01 7F"}},
        {1, 200, true, {"E0 7F 7F"}},
        {2, 128, true, {"B0 0A 7F"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine.SendEffect(c.effect, c.value), c.ok) << int(c.effect) << " " << int(c.value);
        EXPECT_EQ(Sent(), c.sent) << int(c.effect) << " " << int(c.value);
    }
}

TEST_F(KeyboardEngineTest, SelectingAnEffect)
{
    // Goes out at once as modulation 0x64, since effect 0 is selected.
    engine.SetEffectValue(100);
    // Selecting without a reset sends nothing and sets the value to 64, the bend's centre.
    engine.SelectEffect(1, false);
    EXPECT_EQ(engine.GetEffectIndex(), 1);
    EXPECT_EQ(engine.GetEffectValue(), 64);
    engine.SetEffectValue(63);
    engine.SetEffectValue(64);
    EXPECT_EQ(Sent(), (Strings{"B0 01 64", "E0 3F 3F", "E0 40 40"}));

    // With reset, all three effects go back to their rest values before effect 2 becomes the
    // selection.
    engine.SelectEffect(2, true);
    EXPECT_EQ(Sent(), (Strings{"B0 01 00", "E0 40 40", "B0 0A 40"}));
    EXPECT_EQ(engine.GetEffectIndex(), 2);
    engine.ApplyControlReadings(359, 0);
    EXPECT_EQ(Sent(), Strings{"B0 0A 7F"});

    engine.SelectEffect(3, false); // no such effect: the selection stays
    EXPECT_EQ(engine.GetEffectIndex(), 2);
    EXPECT_EQ(engine.GetEffectValue(), 127);
    // Modulation reads 0 because the reset sent it back there; nothing new goes out.
    engine.SelectEffect(0, false);
    EXPECT_EQ(engine.GetEffectValue(), 0); // reset above
    EXPECT_EQ(Sent(), Strings{});
}

TEST_F(KeyboardEngineTest, OutputVolumeIsTheSameOnBothSides)
{
    const std::pair<uint8_t, const char*> cases[] = {
        {127, "volume FFFFFFFF"}, {64, "volume 81028102"},  {1, "volume 02040204"},
        {0, "volume 00000000"},   {255, "volume FFFFFFFF"},
    };
    for (const auto& [volume, sent] : cases) {
        engine.SetOutputVolume(volume);
        EXPECT_EQ(engine.GetOutputVolume(), volume);
        EXPECT_EQ(Sent(), Strings{sent}) << int(volume);
    }
}

TEST_F(KeyboardEngineTest, TempoIsClampedAndDrivesTheMetronome)
{
    struct Case {
        uint8_t bpm;
        uint8_t tempo;
    } const cases[] = {{40, 40}, {0, 0}, {120, 120}, {39, 0}, {200, 200}, {201, 200}, {255, 200}, {1, 0}};
    for (const auto& c : cases) {
        engine.SetTempo(c.bpm);
        EXPECT_EQ(engine.GetTempo(), c.tempo) << int(c.bpm);
        EXPECT_EQ(engine.IsMetronomePlaying(), c.tempo != 0) << int(c.bpm);
    }
    EXPECT_EQ(Sent(), Strings{}); // the clicks come from the stream, not as short messages
}

TEST_F(KeyboardEngineTest, WheelSetsTheTempoInStepsOfFive)
{
    struct Case {
        // As the cases expect, each 7 degrees moves the dial by one from 35 (56 / 7 = 8, giving
        // dial 43). The tempo is the dial's nearest multiple of five, 0 below 38, and at most 200.
        int degrees; // turned from the bottom stop
        uint8_t tempo;
    } const cases[] = {
        {0, 0},      // dial 35
        {14, 0},     // dial 37
        {21, 40},    // dial 38
        {49, 40},    // dial 42
        {56, 45},    // dial 43
        {1190, 200}, // dial 205
        {2000, 200}, // past the top stop
    };
    for (const auto& c : cases) {
        // The dial stops at both ends, so 1500 degrees back reaches the bottom from wherever the
        // last case left it.
        TurnWheel(-1500); // to the bottom stop
        TurnWheel(c.degrees);
        EXPECT_EQ(engine.GetTempo(), c.tempo) << c.degrees;
        EXPECT_EQ(engine.IsMetronomePlaying(), c.tempo != 0) << c.degrees;
    }
}

// Counts what reaches the MIDI output besides short messages.
class tTempoCounter : public midisys::iMidiEventObserver {
public:
    void OnShortMessage(uint32_t) override {}
    void OnStreamEvent(uint32_t, int64_t) override {}
    void OnVolume(uint32_t) override {}
    void OnTempo(uint32_t microsecondsPerQuarter) override
    {
        std::lock_guard<std::mutex> g(lock_);
        tempos_.push_back(microsecondsPerQuarter);
    }
    std::vector<uint32_t> Take()
    {
        std::lock_guard<std::mutex> g(lock_);
        // Hands the collected tempos over and leaves an empty list, so each check sees only what
        // came since the last one.
        return std::exchange(tempos_, {});
    }

private:
    // Guards tempos_ between OnTempo and Take.
    std::mutex lock_;
    std::vector<uint32_t> tempos_;
};

TEST_F(KeyboardEngineTest, PassesThatChangeNothingTellTheStreamNothing)
{
    auto tempos = std::make_shared<tTempoCounter>();
    midisys::SetEventObserver(tempos);
    TurnWheel(21); // 40 bpm
    ASSERT_TRUE(engine.IsMetronomePlaying());
    for (int pass = 0; pass < 50; ++pass)
        engine.ApplyControlReadings(uint16_t(359 - 21), 511);
    // 40 bpm is 60'000'000 / 40 = 1'500'000 us per quarter, sent once however many passes repeat
    // the same dial.
    EXPECT_EQ(tempos->Take(), std::vector<uint32_t>{1'500'000}) << "told once, not once a pass";

    engine.SetTempo(45);
    engine.SetTempo(45);
    // 60'000'000 / 45 = 1'333'333.3, truncated; setting the same tempo twice tells the stream only
    // once.
    EXPECT_EQ(tempos->Take(), std::vector<uint32_t>{1'333'333});

    // A stream opened afresh has its own tempo: it is told again.
    ASSERT_TRUE(engine.OpenMidiOutput(0));
    engine.SetTempo(45);
    EXPECT_TRUE(engine.IsMetronomePlaying());
    EXPECT_EQ(tempos->Take(), std::vector<uint32_t>{1'333'333});
    // Detached before the stop, so setting tempo 0 twice is checked without the counter.
    midisys::SetEventObserver(nullptr);

    engine.SetTempo(0);
    EXPECT_FALSE(engine.IsMetronomePlaying());
    engine.SetTempo(0);
    EXPECT_FALSE(engine.IsMetronomePlaying());
}

TEST_F(KeyboardEngineTest, WheelStartsRetimesAndStopsTheClicks)
{
    TurnWheel(21); // 40 bpm: a click every 1.5 s
    ASSERT_TRUE(engine.IsMetronomePlaying());
    ASSERT_TRUE(clock->AdvanceBy(6'000'000));
    // The first click is one interval after the start, not at 0. With the default time signature
    // 3, one down note 76 (0x4C) is followed by three up notes 77 (0x4D), all at velocity 64.
    EXPECT_EQ(Clicks(), (Strings{"99 4C 40 @1500", "99 4D 40 @3000", "99 4D 40 @4500", "99 4D 40 @6000"}));
    recording->Clear();

    // From dial 38, another 32 steps of 7 degrees reaches dial 70.
    TurnWheel(32 * 7); // dial 70
    EXPECT_EQ(engine.GetTempo(), 70);
    EXPECT_TRUE(engine.IsMetronomePlaying());

    // 400 degrees back goes past the bottom stop, below 38, so the metronome stops and no click
    // follows.
    TurnWheel(-400);
    EXPECT_EQ(engine.GetTempo(), 0);
    EXPECT_FALSE(engine.IsMetronomePlaying());
    recording->Clear();
    ASSERT_TRUE(clock->AdvanceBy(10'000'000));
    EXPECT_EQ(Clicks(), Strings{});
}

TEST_F(KeyboardEngineTest, AHeldKeySoundsOnceAndReleasesOnce)
{
    for (int pass = 0; pass < 5; ++pass)
        engine.ApplyChannelReadings(Touching({kKeyChannel[0]}));
    // C4 is note 60 (0x3C). Holding it for five passes sends a single note-on, and key numbers
    // shown run from 51 for C to 62 for B.
    EXPECT_EQ(Sent(), Strings{"90 3C 7F"});
    EXPECT_EQ(keys.Take(), Strings{"down 51"});
    for (int pass = 0; pass < 5; ++pass)
        engine.ApplyChannelReadings(Touching({}));
    EXPECT_EQ(Sent(), Strings{"80 3C 00"});
    EXPECT_EQ(keys.Take(), Strings{"up 51"});
}

TEST_F(KeyboardEngineTest, EveryKeyPlaysItsNoteInKeyOrder)
{
    // kKeyChannel is a permutation of 0..11, so these are exactly the key channels; the notes come
    // out in key order, C to B, and not in channel order.
    engine.ApplyChannelReadings(Touching({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})); // every key channel
    Strings notes, shown;
    for (int p = 0; p < 12; ++p) {
        char text[16];
        std::snprintf(text, sizeof text, "90 %02X 7F", 60 + p);
        notes.push_back(text);
        shown.push_back("down " + std::to_string(51 + p));
    }
    EXPECT_EQ(Sent(), notes);
    EXPECT_EQ(keys.Take(), shown);
}

TEST_F(KeyboardEngineTest, OctaveMovesTheNotesButNotTheKeyNumbers)
{
    struct Case {
        uint8_t octave;
        int key;
        const char* on;
        const char* off;
        const char* shown;
    } const cases[] = {
        {1, 0, "90 18 7F", "80 18 00", "down 51"},  // C1 = 24
        {4, 9, "90 45 7F", "80 45 00", "down 60"},  // A4 = 69
        {7, 11, "90 6B 7F", "80 6B 00", "down 62"}, // B7 = 107
        {8, 11, "90 77 7F", "80 77 00", "down 62"}, // B8 = 119
    };
    for (const auto& c : cases) {
        engine.SetOctave(c.octave);
        // Each octave change first sends controller 123 (all notes off).
        EXPECT_EQ(Sent(), Strings{"B0 7B 00"});
        engine.ApplyChannelReadings(Touching({kKeyChannel[c.key]}));
        engine.ApplyChannelReadings(Touching({}));
        EXPECT_EQ(Sent(), (Strings{c.on, c.off})) << int(c.octave);
        EXPECT_EQ(keys.Take().front(), c.shown);
    }
}

TEST_F(KeyboardEngineTest, NotesThatWouldNotFitInMidiAreNotSent)
{
    // 12 x 10 + 11 = 131 is above 127, so B9 is notified but sends no note.
    engine.SetOctave(9); // C9 = 120 fits, B9 = 131 does not
    Sent();
    engine.ApplyChannelReadings(Touching({kKeyChannel[0], kKeyChannel[11]}));
    engine.ApplyChannelReadings(Touching({}));
    EXPECT_EQ(Sent(), (Strings{"90 78 7F", "80 78 00"}));
    EXPECT_EQ(keys.Take(), (Strings{"down 51", "down 62", "up 51", "up 62"}));
}

TEST_F(KeyboardEngineTest, AKeyHeldAcrossAnOctaveChangeReleasesInTheNewOctave)
{
    engine.ApplyChannelReadings(Touching({kKeyChannel[4]})); // E4
    engine.SetOctave(5);
    engine.ApplyChannelReadings(Touching({kKeyChannel[4]}));
    engine.ApplyChannelReadings(Touching({}));
    // E4 is 64 (0x40). After the change to octave 5, the held key is released at 76 (0x4C), and
    // staying held sends no second note-on.
    EXPECT_EQ(Sent(), (Strings{"90 40 7F", "B0 7B 00", "80 4C 00"}));
    EXPECT_EQ(keys.Take(), (Strings{"down 55", "up 55"}));
}

// The on-screen keyboard plays what the board's key at that position would:
// the octave's note, on the selected program, shown the same way.
TEST_F(KeyboardEngineTest, ScreenKeysPlayLikeTheBoardsKeys)
{
    // Positions 0..11 are keys C..B; 12 and above play and show nothing.
    struct Case {
        uint8_t octave;
        uint8_t position;
        Strings sent;
        Strings shown;
    } const cases[] = {
        {4, 0, {"90 3C 7F", "80 3C 00"}, {"down 51", "up 51"}},  // C4 = 60
        {1, 11, {"90 23 7F", "80 23 00"}, {"down 62", "up 62"}}, // B1 = 35
        {9, 11, {}, {"down 62", "up 62"}},                       // B9 = 131: no note, still shown
        {4, 12, {}, {}},                                         // no such key
        {4, 255, {}, {}},
    };
    for (const auto& c : cases) {
        engine.SetOctave(c.octave);
        Sent();
        engine.PlayScreenKey(c.position, true);
        engine.PlayScreenKey(c.position, false);
        EXPECT_EQ(Sent(), c.sent) << int(c.position);
        EXPECT_EQ(keys.Take(), c.shown) << int(c.position);
    }

    // The program of the selected preset goes before, as for the board.
    engine.SetOctave(4);
    engine.SelectPreset(2);
    engine.PlayScreenKey(4, true);
    // Preset 2 holds program 19 (0x13); the octave change's all-notes-off comes first.
    EXPECT_EQ(Sent(), (Strings{"B0 7B 00", "C0 13 00", "90 40 7F"}));
}

TEST_F(KeyboardEngineTest, AScreenKeyReleasedWhileTheBoardHoldsItStaysShown)
{
    engine.ApplyChannelReadings(Touching({kKeyChannel[0]}));
    engine.PlayScreenKey(0, true);
    engine.PlayScreenKey(0, false);
    // The board and the screen each notify their own press, but releasing only the screen key
    // sends no "up" while the board still holds it.
    EXPECT_EQ(keys.Take(), (Strings{"down 51", "down 51"}));
    engine.ApplyChannelReadings(Touching({}));
    EXPECT_EQ(keys.Take(), Strings{"up 51"});
}

TEST_F(KeyboardEngineTest, MissingOrOddStatesLeaveKeysAsTheyWere)
{
    engine.ApplyChannelReadings(Touching({kKeyChannel[0]}));
    keys.Take();
    Sent();

    ChannelStates states = Touching({});
    // An empty list, a state other than 0 or 1, a vector shorter than the channel count, or no
    // vector at all all leave C held and send nothing.
    states[kKeyChannel[0]].clear(); // no reading for C this pass
    states[kKeyChannel[1]] = {2};   // neither touched nor free
    states[kKeyChannel[2]] = {-1};
    engine.ApplyChannelReadings(states);
    engine.ApplyChannelReadings(ChannelStates(5, std::vector<int32_t>{0})); // channels 5.. missing
    engine.ApplyChannelReadings({});
    EXPECT_EQ(Sent(), Strings{});
    EXPECT_EQ(keys.Take(), Strings{});

    // Only the first state of a list counts.
    states = Touching({});
    // The first state is 0, so C is released even though the later entries are 1.
    states[kKeyChannel[0]] = {0, 1, 1};
    engine.ApplyChannelReadings(states);
    EXPECT_EQ(Sent(), Strings{"80 3C 00"});
    EXPECT_EQ(keys.Take(), Strings{"up 51"});
}

TEST_F(KeyboardEngineTest, AHeldButtonSendsItsProgramOnceAndAgainWhenPressedAgain)
{
    for (int pass = 0; pass < 3; ++pass)
        engine.ApplyChannelReadings(Touching({kButtonChannel[6]}));
    EXPECT_EQ(engine.GetPresetIndex(), 6);
    // Button 7 (index 6) holds program 65 (0x41).
    EXPECT_EQ(Sent(), (Strings{"C0 41 00"})); // Alto Sax, once however long it is held
    engine.ApplyChannelReadings(Touching({}));
    EXPECT_EQ(engine.GetPresetIndex(), 6);
    EXPECT_EQ(Sent(), Strings{});
    // Another button while it is held, then the first pressed anew.
    engine.ApplyChannelReadings(Touching({kButtonChannel[6]}));
    engine.ApplyChannelReadings(Touching({kButtonChannel[6], kButtonChannel[0]}));
    engine.ApplyChannelReadings(Touching({kButtonChannel[0]}));
    engine.ApplyChannelReadings(Touching({}));
    engine.ApplyChannelReadings(Touching({kButtonChannel[6]}));
    // The program goes out again only after the button has been seen released.
    EXPECT_EQ(Sent(), (Strings{"C0 41 00", "C0 00 00", "C0 41 00"}));
    // A state other than 0 or 1 leaves the button as it was.
    auto odd = Touching({});
    // State 7 is neither pressed nor free, so button 7 stays held from the pass before; touching
    // it again is no new press.
    odd[kButtonChannel[6]] = {7};
    engine.ApplyChannelReadings(odd);
    engine.ApplyChannelReadings(Touching({kButtonChannel[6]}));
    EXPECT_EQ(Sent(), Strings{});
    EXPECT_EQ(keys.Take(), Strings{});
}

TEST_F(KeyboardEngineTest, TheHighestHeldButtonWins)
{
    engine.ApplyChannelReadings(Touching({kButtonChannel[11], kButtonChannel[0], kButtonChannel[3]}));
    EXPECT_EQ(engine.GetPresetIndex(), 11);
    // All three programs go out in index order, 0, 26 (0x1A) and 98 (0x62), so the last one, index
    // 11, is what stays selected.
    EXPECT_EQ(Sent(), (Strings{"C0 00 00", "C0 1A 00", "C0 62 00"}));
}

TEST_F(KeyboardEngineTest, KeysComeBeforeButtonsInAPass)
{
    engine.ApplyChannelReadings(Touching({kButtonChannel[1], kKeyChannel[2]}));
    // D (0x3E) comes before preset 1's program 13 (0x0D) even though both changed in the same
    // pass.
    EXPECT_EQ(Sent(), (Strings{"90 3E 7F", "C0 0D 00"}));
}

TEST_F(KeyboardEngineTest, PresetsAndTheirProgramChanges)
{
    CKeyboardEngine::Presets presets{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 127};
    engine.SetPresets(presets);
    EXPECT_EQ(engine.GetPresets(), presets);
    // Replacing the presets at once sends the program of the selected index, still 0.
    EXPECT_EQ(Sent(), Strings{"C0 01 00"}); // the selected one, preset 1
    engine.SelectPreset(11);
    EXPECT_EQ(engine.GetPresetIndex(), 11);
    EXPECT_EQ(Sent(), Strings{"C0 7F 00"});
}

TEST_F(KeyboardEngineTest, ValuesFromADamagedSettingsFileNeverReachTheWire)
{
    engine.SelectPreset(2);
    Sent();
    const uint8_t badIndexes[] = {12, 13, 200, 255};
    for (uint8_t index : badIndexes) {
        // Indexes from 12 up are ignored, and the selection stays at 2.
        engine.SelectPreset(index);
        EXPECT_EQ(engine.GetPresetIndex(), 2) << int(index);
    }
    EXPECT_EQ(Sent(), Strings{});

    // A program above 127 is kept, so the user sees the damage, but not sent.
    CKeyboardEngine::Presets presets{0, 1, 200, 3, 4, 5, 6, 7, 8, 9, 10, 128};
    engine.SetPresets(presets);
    EXPECT_EQ(engine.GetPresets(), presets);
    // Neither this selection (program 128) nor button 3 (program 200) sends a program change; the
    // index still moves.
    engine.SelectPreset(11);
    engine.ApplyChannelReadings(Touching({kButtonChannel[2]}));
    EXPECT_EQ(engine.GetPresetIndex(), 2);
    ASSERT_TRUE(engine.OpenMidiOutput(0));
    // Reopening sends everything but the program change, because the selected program, 200, cannot
    // be sent.
    EXPECT_EQ(Sent(), (Strings{"volume FFFFFFFF", "B0 79 00", "B0 01 00", "E0 40 40", "B0 0A 40"}));
    engine.SelectPreset(1);
    EXPECT_EQ(Sent(), Strings{"C0 01 00"});
}

TEST_F(KeyboardEngineTest, MetronomeSettingsPassThroughToThePort)
{
    ASSERT_TRUE(engine.SetMetronome(1, 40, 42, 100));
    int32_t ts = -1;
    uint8_t down = 0, up = 0, vel = 0;
    engine.GetMetronome(ts, down, up, vel);
    EXPECT_EQ(ts, 1);
    EXPECT_EQ(down, 40);
    EXPECT_EQ(up, 42);
    EXPECT_EQ(vel, 100);

    engine.SetTempo(120);
    ASSERT_TRUE(clock->AdvanceBy(2'000'000));
    // 120 bpm gives 500 ms per click. Time signature 1 alternates the down note 40 (0x28) and the
    // up note 42 (0x2A), both at velocity 100 (0x64).
    EXPECT_EQ(Clicks(), (Strings{"99 28 64 @500", "99 2A 64 @1000", "99 28 64 @1500", "99 2A 64 @2000"}));
}

TEST_F(KeyboardEngineTest, MetronomeSettingsThatCannotBeSentAreRefused)
{
    struct Case {
        uint8_t down, up, vel;
    } const cases[] = {{128, 42, 100}, {40, 200, 100}, {40, 42, 128}, {255, 255, 255}};
    for (const auto& c : cases) {
        // Any byte above 127 refuses the whole setting, and the defaults stay in place.
        EXPECT_FALSE(engine.SetMetronome(0, c.down, c.up, c.vel));
        int32_t ts = -1;
        uint8_t down = 0, up = 0, vel = 0;
        engine.GetMetronome(ts, down, up, vel);
        EXPECT_EQ(ts, 3);
        EXPECT_EQ(down, 76);
        EXPECT_EQ(up, 77);
        EXPECT_EQ(vel, 64);
    }
    EXPECT_TRUE(engine.SetMetronome(7, 127, 0, 127)); // a time signature above 3 plays one beat per bar
    engine.SetTempo(120);
    ASSERT_TRUE(clock->AdvanceBy(1'000'000));
    EXPECT_EQ(Clicks(), (Strings{"99 7F 7F @500", "99 7F 7F @1000"}));
}

TEST_F(KeyboardEngineTest, WithoutATargetNotificationsAreDropped)
{
    engine.SetNotifyWindow(nullptr);
    engine.ApplyChannelReadings(Touching({kKeyChannel[0]}));
    // Without a target the note is still sent; only the notification is dropped.
    EXPECT_EQ(Sent(), Strings{"90 3C 7F"});
    EXPECT_EQ(keys.Take(), Strings{});
}

TEST_F(KeyboardEngineTest, WithoutAnOpenOutputThePassesStillKeepTheState)
{
    // With the output closed, passes still update keys, the preset and the tempo, yet the
    // metronome cannot start.
    ASSERT_TRUE(engine.CloseMidiOutput());
    engine.ApplyChannelReadings(Touching({kKeyChannel[0], kButtonChannel[5]}));
    TurnWheel(21);
    EXPECT_EQ(Sent(), Strings{});
    EXPECT_EQ(keys.Take(), Strings{"down 51"});
    EXPECT_EQ(engine.GetPresetIndex(), 5);
    EXPECT_EQ(engine.GetTempo(), 40);
    EXPECT_FALSE(engine.IsMetronomePlaying()); // nothing to play on
}

TEST(KeyboardEngineEffects, AnUnchangedEffectGoesOutAgainAtMostOnceASecond)
{
    // A fake system clock times the effect's repeat, apart from the stream's virtual clock.
    sys::ScopedFakeClock time;
    auto recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices{OneRecordingDevice(recording),
                                       std::make_shared<midisys::tVirtualStreamClock>()};
    CKeyboardEngine engine;
    ASSERT_TRUE(engine.OpenMidiOutput(0));
    recording->Clear();
    auto modulation = [&] {
        Strings out;
        // Only controller 1 (modulation) messages count here, and the recording is drained after
        // each pass.
        for (const auto& m : recording->WithStatus(0xB0))
            if (m.Data1() == 1)
                out.push_back(Text(m));
        recording->Clear();
        return out;
    };
    // The slider held at its top pass after pass, as the board reports it
    // 200 times a second, then let go.
    const struct {
        uint32_t advanceMs;
        uint16_t slider;
        Strings sent;
    } passes[] = {
        {0, 0, {"B0 01 7F"}}, // a change
        {5, 0, {}},
        {5, 0, {}},
        {CKeyboardEngine::kEffectRepeatMs - 11, 0, {}},
        {1, 0, {"B0 01 7F"}}, // a second after it last went out
        {5, 0, {}},
        {5, 511, {"B0 01 6D"}}, // a change goes out at once: 6 x 127 / 7
    };
    // The first four passes add up to kEffectRepeatMs - 1 ms, one short of a resend; the next 1 ms
    // reaches it. In the last pass, six readings of 127 and one of 0 average 108.86, which rounds
    // to 109 (0x6D).
    for (const auto& p : passes) {
        time->Advance(p.advanceMs);
        engine.ApplyControlReadings(359, p.slider);
        EXPECT_EQ(modulation(), p.sent) << "after " << p.advanceMs << " ms";
    }
}

} // namespace
