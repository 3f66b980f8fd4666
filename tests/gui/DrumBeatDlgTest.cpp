/*
 * Drives the metronome customisation dialog against a real output port opened on one recording
 * MIDI device with a virtual clock, so each setting can be checked through the port and each sound
 * through the recorded messages. Each test stores settings on the port, builds the dialog over it,
 * and runs it modally with a script that clicks, scrolls or keys the controls before closing it. A
 * stored time signature picks the beat radio as value plus one, so 0 to 3 map to one to four
 * beats, and a note picks list entry note minus 35. Results are read back from the port after the
 * dialog ends, or inside the script after Apply.
 */
#include "ui/DrumBeatDlg.h"
#include "DialogTestSupport.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/StreamClock.h"

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/slider.h>
#include <wx/tglbtn.h>

using dialog_test::ClickButton;
using dialog_test::ClickToggle;
using dialog_test::RunModal;

namespace {

// Status byte of the note ons that the previews and the metronome send; Notes keeps only messages
// with this status.
constexpr uint8_t kPercussionNoteOn = 0x99;

// One snapshot of the port's four metronome values, compared as a whole through the defaulted
// equality.
struct Settings {
    uint32_t timeSignature = 0;
    uint8_t down = 0, up = 0, velocity = 0;
    bool operator==(const Settings&) const = default;
};

// Prints the byte fields as ints so that gtest failure messages and SCOPED_TRACE show numbers
// rather than raw characters.
std::ostream& operator<<(std::ostream& os, const Settings& s)
{
    return os << "{" << s.timeSignature << ", " << int(s.down) << ", " << int(s.up) << ", " << int(s.velocity)
              << "}";
}

class DrumBeatDlgTest : public ::testing::Test {
protected:
    // Opening port 0 reaches the recording device that the devices member installed during
    // construction.
    void SetUp() override { ASSERT_TRUE(port.Open(0)); }

    void Store(Settings s)
    {
        ASSERT_TRUE(port.SetMetronomeSettings(s.timeSignature, s.down, s.up, s.velocity));
    }
    // Reads the four values back through the port's out parameters.
    Settings Stored()
    {
        Settings s;
        port.GetMetronomeSettings(s.timeSignature, s.down, s.up, s.velocity);
        return s;
    }
    // (note, velocity) of every percussion note on so far.
    std::vector<std::pair<int, int>> Notes() const
    {
        std::vector<std::pair<int, int>> v;
        for (const auto& m : recording->WithStatus(kPercussionNoteOn))
            v.emplace_back(m.Data1(), m.Data2());
        return v;
    }
    // Returns the beat count of the one pushed radio, or 0 when none is pushed, as happens for a
    // stored time signature above 3.
    static int SelectedRadio(const CDrumBeatDlg& dlg)
    {
        int selected = 0;
        for (int beats = 1; beats <= 4; ++beats)
            if (dlg.GetBeatRadio(beats)->GetValue())
                selected = selected ? -1 : beats; // -1: more than one
        return selected;
    }
    static bool ApplyEnabled(const CDrumBeatDlg& dlg)
    {
        return dlg.FindWindow(CDrumBeatDlg::kApply)->IsEnabled();
    }
    static bool UpbeatEnabled(const CDrumBeatDlg& dlg)
    {
        // The upbeat list and its play button must be enabled together; the check inside flags any
        // mismatch, and the list's state is returned.
        const bool list = dlg.GetUpbeatList()->IsEnabled();
        EXPECT_EQ(list, dlg.FindWindow(CDrumBeatDlg::kPlayUpbeat)->IsEnabled());
        return list;
    }

    // Time signature 3 opens the four-beat radio, and notes 76 and 77 are list entries 41 and 42.
    const Settings engineDefaults{3, 76, 77, 64};
    // Members are built in declaration order, so the recording and the clock exist before devices
    // uses them, and devices exists before SetUp opens port.
    std::shared_ptr<midisys::tMidiRecording> recording = std::make_shared<midisys::tMidiRecording>();
    std::shared_ptr<midisys::tVirtualStreamClock> clock =
        std::make_shared<midisys::tVirtualStreamClock>(1'000'000);
    midisys::ScopedMidiDevices devices{{std::make_shared<midisys::tRecordingMidiDevice>(recording)}, clock};
    CMidiOutput port;
};

TEST_F(DrumBeatDlgTest, OpensOnTheEngineDefaults)
{
    Store(engineDefaults);
    CDrumBeatDlg dlg(port);
    const int result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetTitle(), "Customize Metronome");
        EXPECT_EQ(SelectedRadio(dlg), 4);
        // 47 entries cover notes 35 to 81 inclusive.
        ASSERT_EQ(dlg.GetDownbeatList()->GetCount(), 47u);
        ASSERT_EQ(dlg.GetUpbeatList()->GetCount(), 47u);
        EXPECT_EQ(dlg.GetDownbeatList()->GetString(0), "Bass Drum 2");
        EXPECT_EQ(dlg.GetDownbeatList()->GetString(46), "Open Triangle");
        // Note 76 is entry 76 - 35 = 41, and note 77 is entry 42.
        EXPECT_EQ(dlg.GetDownbeatList()->GetStringSelection(), "High Wood Block");
        EXPECT_EQ(dlg.GetUpbeatList()->GetStringSelection(), "Low Wood Block");
        EXPECT_EQ(dlg.GetVolume()->GetMin(), 0);
        EXPECT_EQ(dlg.GetVolume()->GetMax(), 127);
        EXPECT_EQ(dlg.GetVolume()->GetValue(), 64);
        EXPECT_TRUE(UpbeatEnabled(dlg));
        // Apply starts disabled; only a change enables it.
        EXPECT_FALSE(ApplyEnabled(dlg));
        for (int beats = 1; beats <= 4; ++beats)
            EXPECT_TRUE(dlg.GetBeatRadio(beats)->GetBitmap().IsOk()) << beats;
        EXPECT_TRUE(static_cast<wxButton*>(dlg.FindWindow(CDrumBeatDlg::kPlayDownbeat))->GetBitmap().IsOk());
        EXPECT_TRUE(static_cast<wxButton*>(dlg.FindWindow(CDrumBeatDlg::kPlayUpbeat))->GetBitmap().IsOk());
        dialog_test::Screenshot(&dlg, "customize_metronome");
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    // OK with no change writes back what was shown, so the stored values stay equal.
    EXPECT_EQ(Stored(), engineDefaults);
}

TEST_F(DrumBeatDlgTest, LayoutFollowsTheTemplate)
{
    CDrumBeatDlg dlg(port);
    EXPECT_EQ(dlg.GetId(), CDrumBeatDlg::kResourceId);
    // Expected sizes are template dialog units converted by DialogRect, so both sides are compared
    // in pixels.
    EXPECT_EQ(dlg.GetClientSize(), dlg.DialogRect(0, 0, 227, 161).GetSize());
    struct Item {
        int id;
        wxString label;
        int x, y, w, h;
    };
    // Ids 1062 to 1065 are the one- to four-beat radios, as the other tests click them.
    const Item items[] = {
        {1062, "", 76, 18, 25, 25},        {1063, "", 106, 18, 25, 25},
        {1064, "", 136, 18, 25, 25},       {1065, "", 166, 18, 25, 25},
        {1056, "", 192, 62, 14, 14},       {1057, "", 192, 78, 14, 14},
        {1046, "Default", 7, 140, 50, 14}, {1060, "Apply", 61, 140, 50, 14},
        {wxID_OK, "OK", 116, 140, 50, 14}, {wxID_CANCEL, "Cancel", 170, 140, 50, 14},
    };
    for (const Item& item : items) {
        const wxWindow* w = dlg.FindWindow(item.id);
        ASSERT_NE(w, nullptr) << item.id;
        EXPECT_EQ(w->GetRect(), dlg.DialogRect(item.x, item.y, item.w, item.h)) << item.id;
        // An empty label marks a bitmap-only control whose label is not compared.
        if (!item.label.empty()) {
            EXPECT_EQ(w->GetLabel(), item.label) << item.id;
        }
    }
    // The trackbar keeps the template's width and centre line.
    const wxRect volume = dlg.DialogRect(72, 113, 123, 15);
    EXPECT_EQ(dlg.GetVolume()->GetRect().x, volume.x);
    EXPECT_EQ(dlg.GetVolume()->GetRect().width, volume.width);
    // Top plus bottom is twice the vertical centre, so comparing the sums within 1 lets the centre
    // move by half a pixel while the trackbar's own height is left free.
    EXPECT_NEAR(dlg.GetVolume()->GetRect().GetTop() + dlg.GetVolume()->GetRect().GetBottom(),
                volume.GetTop() + volume.GetBottom(), 1);
    // Only the lists' positions are checked; their sizes are left to the control.
    EXPECT_EQ(dlg.GetDownbeatList()->GetPosition(), dlg.DialogRect(78, 63, 0, 0).GetPosition());
    EXPECT_EQ(dlg.GetUpbeatList()->GetPosition(), dlg.DialogRect(78, 79, 0, 0).GetPosition());
}

TEST_F(DrumBeatDlgTest, OneBeatDisablesTheUpbeatAndOtherRadiosEnableIt)
{
    Store(engineDefaults);
    CDrumBeatDlg dlg(port);
    RunModal(dlg, [&] {
        // One beat is time signature 0, so the upbeat has nothing to play and its controls are
        // disabled.
        ClickToggle(&dlg, 1062);
        EXPECT_EQ(SelectedRadio(dlg), 1);
        EXPECT_FALSE(UpbeatEnabled(dlg));
        EXPECT_TRUE(ApplyEnabled(dlg));
        ClickToggle(&dlg, 1064);
        EXPECT_EQ(SelectedRadio(dlg), 3);
        EXPECT_TRUE(UpbeatEnabled(dlg));
        ClickToggle(&dlg, 1064); // clicking the pushed radio keeps it pushed
        EXPECT_EQ(SelectedRadio(dlg), 3);
        ClickButton(&dlg, wxID_OK);
    });
    // The three-beat radio was the last one pushed, so OK stores 3 - 1 = 2 with the other values
    // untouched.
    EXPECT_EQ(Stored(), (Settings{2, 76, 77, 64}));
}

TEST_F(DrumBeatDlgTest, UnusualStoredValuesOpenAsTheyAre)
{
    struct Case {
        Settings stored;
        int radio;
        bool upbeat;
    };
    // Each case gives the radio expected for its time signature, 0 for none, and whether the
    // upbeat controls are enabled, which is false only for one beat.
    const Case cases[] = {
        {{0, 35, 81, 0}, 1, false}, // one beat: no upbeat
        {{1, 40, 37, 127}, 2, true},
        {{4, 76, 77, 64}, 0, true}, // above 3: no radio
        {{0xFFFFFFFF, 76, 77, 200}, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stored));
        Store(c.stored);
        CDrumBeatDlg dlg(port);
        RunModal(dlg, [&] {
            EXPECT_EQ(SelectedRadio(dlg), c.radio);
            EXPECT_EQ(UpbeatEnabled(dlg), c.upbeat);
            // Selection is note minus 35: 40 gives entry 5, and 37 gives entry 2.
            EXPECT_EQ(dlg.GetDownbeatList()->GetSelection(), c.stored.down - 35);
            EXPECT_EQ(dlg.GetUpbeatList()->GetSelection(), c.stored.up - 35);
            // A velocity above the slider's range, such as 200, shows as 127.
            EXPECT_EQ(dlg.GetVolume()->GetValue(), std::min<int>(c.stored.velocity, 127));
            // Opening on unusual values does not count as a change.
            EXPECT_FALSE(ApplyEnabled(dlg));
            ClickButton(&dlg, wxID_CANCEL);
        });
    }
}

TEST_F(DrumBeatDlgTest, TimeSignatureAboveThreeAppliesAsZero)
{
    // 7 leaves no radio pushed.
    Store({7, 76, 77, 64});
    CDrumBeatDlg dlg(port);
    RunModal(dlg, [&] {
        // Entry 0 selects note 35 and makes the dialog dirty without touching the beat radios.
        dialog_test::ChooseEntry(dlg.GetDownbeatList(), 0);
        EXPECT_TRUE(ApplyEnabled(dlg));
        ClickButton(&dlg, CDrumBeatDlg::kApply);
        EXPECT_FALSE(ApplyEnabled(dlg));
        // With no radio pushed the time signature is written as 0, and Apply disables itself
        // again.
        EXPECT_EQ(Stored(), (Settings{0, 35, 77, 64}));
        ClickButton(&dlg, wxID_CANCEL);
    });
    // Cancel after Apply keeps what was applied.
    EXPECT_EQ(Stored(), (Settings{0, 35, 77, 64}));
}

TEST_F(DrumBeatDlgTest, SliderEnablesApplyOnlyWhenTheThumbIsReleased)
{
    Store(engineDefaults);
    CDrumBeatDlg dlg(port);
    RunModal(dlg, [&] {
        // Dragging the thumb alone does not count as a change.
        dialog_test::Scroll(dlg.GetVolume(), wxEVT_SCROLL_THUMBTRACK, 90);
        dialog_test::Scroll(dlg.GetVolume(), wxEVT_SCROLL_THUMBTRACK, 100);
        EXPECT_FALSE(ApplyEnabled(dlg));
        // The release ends the drag; the dragged value, 100, is what Apply stores.
        dialog_test::Scroll(dlg.GetVolume(), wxEVT_SCROLL_THUMBRELEASE, 100);
        EXPECT_TRUE(ApplyEnabled(dlg));
        ClickButton(&dlg, CDrumBeatDlg::kApply);
        EXPECT_EQ(Stored(), (Settings{3, 76, 77, 100}));
        // A keyboard step ends its tracking at once.
        dialog_test::Scroll(dlg.GetVolume(), wxEVT_SCROLL_LINEUP, 99);
        // The step counts only once the CHANGED event follows it.
        EXPECT_FALSE(ApplyEnabled(dlg));
        dialog_test::Scroll(dlg.GetVolume(), wxEVT_SCROLL_CHANGED, 99);
        EXPECT_TRUE(ApplyEnabled(dlg));
        ClickButton(&dlg, wxID_CANCEL);
    });
    EXPECT_EQ(Stored(), (Settings{3, 76, 77, 100}));
}

TEST_F(DrumBeatDlgTest, PlayButtonsSendOneNoteOnWithTheSliderAsVelocity)
{
    Store(engineDefaults);
    CDrumBeatDlg dlg(port);
    RunModal(dlg, [&] {
        ClickButton(&dlg, CDrumBeatDlg::kPlayDownbeat);
        ClickButton(&dlg, CDrumBeatDlg::kPlayUpbeat);
        // The preview reads the slider's current position, so a drag without a release already
        // sets velocity 0 for the next notes.
        dialog_test::Scroll(dlg.GetVolume(), wxEVT_SCROLL_THUMBTRACK, 0);
        // Entry 0 is note 35, heard next at velocity 0.
        dialog_test::ChooseEntry(dlg.GetUpbeatList(), 0);
        ClickButton(&dlg, CDrumBeatDlg::kPlayUpbeat);
        // Enter away from the push buttons presses the downbeat's play button.
        dlg.GetDownbeatList()->SetFocus();
        dialog_test::PressKey(&dlg, WXK_RETURN);
        // Enter played the downbeat instead of ending the dialog.
        EXPECT_TRUE(dlg.IsModal());
        ClickButton(&dlg, wxID_CANCEL);
    });
    // Downbeat 76 and upbeat 77 at 64, then upbeat 35 and the Enter-played downbeat 76 at the
    // dragged 0.
    EXPECT_EQ(Notes(), (std::vector<std::pair<int, int>>{{76, 64}, {77, 64}, {35, 0}, {76, 0}}));
    // Only note ons: no note off, nothing on another channel.
    EXPECT_EQ(recording->Size(), 4u);
    // The preview changed no setting.
    EXPECT_EQ(Stored(), engineDefaults);
}

TEST_F(DrumBeatDlgTest, DefaultSetsOnlyTheControlsAndCancelChangesNothing)
{
    const Settings stored{0, 40, 37, 127};
    Store(stored);
    CDrumBeatDlg dlg(port);
    const int result = RunModal(dlg, [&] {
        // Time signature 0 opens with the upbeat disabled.
        EXPECT_FALSE(UpbeatEnabled(dlg));
        // Default resets the controls to four beats, entries 41 and 42 and volume 64, and marks
        // the dialog dirty while writing nothing to the port.
        ClickButton(&dlg, CDrumBeatDlg::kDefault);
        EXPECT_EQ(SelectedRadio(dlg), 4);
        EXPECT_EQ(dlg.GetDownbeatList()->GetSelection(), 41);
        EXPECT_EQ(dlg.GetUpbeatList()->GetSelection(), 42);
        EXPECT_EQ(dlg.GetVolume()->GetValue(), 64);
        EXPECT_TRUE(UpbeatEnabled(dlg));
        EXPECT_TRUE(ApplyEnabled(dlg));
        EXPECT_EQ(Stored(), stored);
        ClickButton(&dlg, wxID_CANCEL);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // Cancel leaves the values stored before the dialog opened.
    EXPECT_EQ(Stored(), stored);
}

TEST_F(DrumBeatDlgTest, EscapeCancelsAndRestoresTheSavedSettings)
{
    Store(engineDefaults);
    CDrumBeatDlg dlg(port);
    const int result = RunModal(dlg, [&] {
        // Two beats, applied as time signature 1.
        ClickToggle(&dlg, 1063);
        ClickButton(&dlg, CDrumBeatDlg::kApply);
        // Changed on the port behind the dialog's back, e.g. by a settings file.
        Store({0, 50, 51, 1});
        dialog_test::PressKey(&dlg, WXK_ESCAPE);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // Escape ends the dialog as Cancel and writes back the values held at the last Apply,
    // overwriting the change made on the port in between.
    EXPECT_EQ(Stored(), (Settings{1, 76, 77, 64}));
}

TEST_F(DrumBeatDlgTest, ApplyWhilePlayingRestartsTheBarOnADownbeat)
{
    Store({3, 76, 77, 64});
    // The clock advances below step 500,000 units per beat at this tempo.
    ASSERT_TRUE(port.SetMetronomeTempo(120));
    ASSERT_TRUE(port.StartMetronome());
    ASSERT_TRUE(clock->AdvanceBy(500'000 * 6 + 200'000)); // mid-bar
    // These six notes from before the dialog are skipped when the new ones are collected.
    ASSERT_EQ(Notes().size(), 6u);
    CDrumBeatDlg dlg(port);
    RunModal(dlg, [&] {
        ClickToggle(&dlg, 1063); // two beats
        dialog_test::ChooseEntry(dlg.GetDownbeatList(), 0);
        ClickButton(&dlg, CDrumBeatDlg::kApply);
        ClickButton(&dlg, wxID_OK);
    });
    // Four more beats plus a margin, so exactly four new notes are expected.
    ASSERT_TRUE(clock->AdvanceBy(500'000 * 4 + 100'000));
    const auto notes = Notes();
    std::vector<int> after;
    for (size_t i = 6; i < notes.size(); ++i)
        after.push_back(notes[i].first);
    // Two-beat bars of the new notes, starting with a downbeat one beat after Apply.
    EXPECT_EQ(after, (std::vector<int>{35, 77, 35, 77}));
    EXPECT_TRUE(port.IsMetronomePlaying());
    // Stops the metronome started above so that it leaves the port idle.
    port.StopMetronome();
}

TEST_F(DrumBeatDlgTest, ListWithoutSelectionKeepsTheDialogOpenWithTheRangeMessage)
{
    Store({3, 20, 77, 64}); // a downbeat note outside 35..81, as a damaged file could leave
    CDrumBeatDlg dlg(port);
    dialog_test::MessageBoxCatcher boxes;
    const int result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetDownbeatList()->GetSelection(), wxNOT_FOUND);
        // With no downbeat selection nothing is sent, as the empty Notes at the end confirms.
        ClickButton(&dlg, CDrumBeatDlg::kPlayDownbeat); // nothing to play
        ClickToggle(&dlg, 1063);
        ClickButton(&dlg, CDrumBeatDlg::kApply);
        // Apply with an unselected list writes nothing, not even the two-beat radio.
        EXPECT_EQ(Stored(), (Settings{3, 20, 77, 64}));
        ClickButton(&dlg, wxID_OK);
        // OK is refused while the list has no selection; the dialog stays open after one message
        // box.
        EXPECT_TRUE(dlg.IsModal());
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        // 0 to 46 are the list's indices.
        EXPECT_EQ(boxes.Boxes()[0].message, "Enter an integer between 0 and 46.");
        // Default shows the message too, then sets its values.
        ClickButton(&dlg, CDrumBeatDlg::kDefault);
        EXPECT_EQ(boxes.Boxes().size(), 2u);
        EXPECT_EQ(dlg.GetDownbeatList()->GetSelection(), 41);
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    // Default brought back four beats and note 76, so OK stores the engine defaults.
    EXPECT_EQ(Stored(), (Settings{3, 76, 77, 64}));
    EXPECT_TRUE(Notes().empty());
}

} // namespace
