// Playing the main window's keyboard without a board, as a person does: the
// mouse on the on-screen keys and the letters of the computer keyboard, sent
// through the X server by wxUIActionSimulator.

#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckDlg.h"
#include "app/MelodeckIds.h"
#include "app/ScreenKeys.h"
#include "engine/KeyboardEngine.h"
#include "ui/NorvKeyboardCtrl.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

constexpr int kC = 51;
constexpr int kCSharp = 52;
constexpr int kD = 53;

// The computer-keyboard layout, key by key, and what is not part of it.
TEST(ComputerKeys, LettersAreTheEmulatorsLayout)
{
    const std::string letters = "awsedftgyhuj";
    for (int position = 0; position < 12; ++position) {
        EXPECT_EQ(computer_keys::PositionOf(letters[position]), position) << letters[position];
        EXPECT_EQ(computer_keys::PositionOf(letters[position] - 'a' + 'A'), position) << letters[position];
    }
    for (int code : {int('z'), int('x'), int('k'), int('q'), int('1'), int(' '), 0, -1, 200, 0x10000})
        EXPECT_EQ(computer_keys::PositionOf(code), -1) << code;
    EXPECT_EQ(computer_keys::OctaveStepOf('z'), -1);
    EXPECT_EQ(computer_keys::OctaveStepOf('X'), 1);
    EXPECT_EQ(computer_keys::OctaveStepOf('a'), 0);
}

TEST(ScreenKeys, EachKeySoundsOnceWhoeverHoldsIt)
{
    Strings played;
    tScreenKeys keys([&](uint8_t position, bool pressed) {
        played.push_back((pressed ? "down " : "up ") + std::to_string(position));
    });
    keys.Press(0, tScreenKeys::kMouse);
    keys.Press(0, tScreenKeys::kMouse);        // repeated
    keys.Press(0, tScreenKeys::kComputerKeys); // held twice
    keys.Release(0, tScreenKeys::kMouse);      // still held by the keys
    keys.Press(11, tScreenKeys::kComputerKeys);
    keys.Press(12, tScreenKeys::kMouse); // no such key
    keys.Press(-1, tScreenKeys::kMouse);
    keys.Release(5, tScreenKeys::kMouse); // never held
    EXPECT_EQ(played, (Strings{"down 0", "down 11"}));
    EXPECT_TRUE(keys.IsHeld(0));
    EXPECT_FALSE(keys.IsHeld(12));
    keys.ReleaseAll();
    keys.ReleaseAll();
    EXPECT_EQ(played, (Strings{"down 0", "down 11", "up 0", "up 11"}));
    EXPECT_FALSE(keys.IsHeld(0));
}

// The main window with no board, a recording MIDI output as device 0.
class ScreenKeyboardTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        Start();
        keyboard_ = dlg_->GetKeyboard();
        ASSERT_FALSE(engine().IsConnected());
        // Keys go where the pointer is on a server without a window manager.
        dlg_->Raise();
        PointAt(kD, 0.9);
        keyboard_->SetFocus();
        gui_test::PumpEvents(100);
        recording_->Clear();
    }

    // The point of a key in screen coordinates, `down` of the way down.
    wxPoint KeyPoint(int key, double down) const
    {
        const wxRect r = keyboard_->KeyRect(key);
        return keyboard_->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + int(r.height * down)));
    }
    void PointAt(int key, double down)
    {
        sim_.MouseMove(KeyPoint(key, down));
        gui_test::PumpEvents(30);
    }

    // Notes on and off sent since the last call, as "90 3C 7F".
    Strings Notes()
    {
        Strings notes;
        for (const auto& m : recording_->Messages()) {
            if (m.kind != midisys::tRecordedMessage::tKind::ShortMessage)
                continue;
            if (m.Status() != 0x90 && m.Status() != 0x80)
                continue;
            char text[16];
            std::snprintf(text, sizeof text, "%02X %02X %02X", m.Status(), m.Data1(), m.Data2());
            notes.push_back(text);
        }
        recording_->Clear();
        return notes;
    }
    // Waits until exactly these keys show held.
    bool Shows(std::vector<int> held)
    {
        return gui_test::PumpUntil(
            [&] {
                for (int key = CNorvKeyboardCtrl::kFirstKey; key <= CNorvKeyboardCtrl::kLastKey; ++key)
                    if (keyboard_->IsKeyHeld(key) != (std::find(held.begin(), held.end(), key) != held.end()))
                        return false;
                return true;
            },
            2000);
    }
    void Settle() { gui_test::PumpEvents(60); }

    CNorvKeyboardCtrl* keyboard_ = nullptr;
    wxUIActionSimulator sim_;
};

TEST_F(ScreenKeyboardTest, TheMousePressesGlidesAndReleases)
{
    EXPECT_TRUE(keyboard_->IsEnabled());
    PointAt(kC, 0.9);
    sim_.MouseDown();
    Settle();
    EXPECT_EQ(Notes(), Strings{"90 3C 7F"});
    EXPECT_TRUE(Shows({kC}));
    gui_test::SaveScreenshot(gui_test::CaptureWindow(dlg_), "main-window-c-played-with-the-mouse");

    // Gliding up onto C#, then down onto D.
    PointAt(kCSharp, 0.5);
    EXPECT_EQ(Notes(), (Strings{"80 3C 00", "90 3D 7F"}));
    EXPECT_TRUE(Shows({kCSharp}));
    PointAt(kD, 0.9);
    EXPECT_EQ(Notes(), (Strings{"80 3D 00", "90 3E 7F"}));
    EXPECT_TRUE(Shows({kD}));

    sim_.MouseUp();
    Settle();
    EXPECT_EQ(Notes(), Strings{"80 3E 00"});
    EXPECT_TRUE(Shows({}));
}

TEST_F(ScreenKeyboardTest, TheComputerKeyboardPlaysAndStepsTheOctave)
{
    sim_.KeyDown('a');
    sim_.KeyDown('w');
    Settle();
    EXPECT_EQ(Notes(), (Strings{"90 3C 7F", "90 3D 7F"}));
    EXPECT_TRUE(Shows({kC, kCSharp}));
    sim_.KeyUp('a');
    sim_.KeyUp('w');
    Settle();
    EXPECT_EQ(Notes(), (Strings{"80 3C 00", "80 3D 00"}));
    EXPECT_TRUE(Shows({}));

    // x: an octave up, shown in the octave box; z twice: down again, and one below.
    wxChoice* octave = static_cast<wxChoice*>(wxWindow::FindWindowById(melodeck_ids::kOctaveBox, dlg_));
    ASSERT_NE(octave, nullptr);
    ASSERT_EQ(octave->GetSelection(), 3);
    sim_.Char('x');
    Settle();
    EXPECT_EQ(octave->GetSelection(), 4);
    EXPECT_EQ(engine().GetOctave(), 5);
    sim_.Char('d');
    Settle();
    EXPECT_EQ(Notes(), (Strings{"90 4C 7F", "80 4C 00"})); // E5
    sim_.Char('z');
    sim_.Char('z');
    Settle();
    EXPECT_EQ(octave->GetSelection(), 2);
    EXPECT_EQ(engine().GetOctave(), 3);
    sim_.Char('j');
    Settle();
    EXPECT_EQ(Notes(), (Strings{"90 3B 7F", "80 3B 00"})); // B3

    // A key that repeats while held plays once and steps once.
    sim_.KeyDown('s');
    sim_.KeyDown('s');
    sim_.KeyDown('x');
    sim_.KeyDown('x');
    Settle();
    sim_.KeyUp('s');
    sim_.KeyUp('x');
    Settle();
    EXPECT_EQ(octave->GetSelection(), 3);
    EXPECT_EQ(Notes(), (Strings{"90 32 7F", "80 3E 00"})); // D3, then released in D4

    // Keys outside the layout play nothing.
    sim_.Char('k');
    sim_.Char('1');
    Settle();
    EXPECT_TRUE(Notes().empty());
}

TEST_F(ScreenKeyboardTest, HeldKeysAreLetGoWhenTheWindowLosesTheUser)
{
    struct Case {
        const char* what;
        std::function<void(CMelodeckDlg&)> lose;
        std::function<void(CMelodeckDlg&)> restore;
    } const cases[] = {
        {"focus lost",
         [](CMelodeckDlg& dlg) {
             wxActivateEvent event(wxEVT_ACTIVATE, false, dlg.GetId());
             event.SetEventObject(&dlg);
             dlg.ProcessWindowEvent(event);
         },
         [](CMelodeckDlg&) {}},
        {"hidden", [](CMelodeckDlg& dlg) { dlg.Hide(); }, [](CMelodeckDlg& dlg) { dlg.Show(); }},
        {"minimised",
         [](CMelodeckDlg& dlg) {
             wxIconizeEvent event(dlg.GetId(), true);
             event.SetEventObject(&dlg);
             dlg.ProcessWindowEvent(event);
         },
         [](CMelodeckDlg&) {}},
        // As a lost board or a disconnect: the engine lets go of every key.
        {"board let go", [](CMelodeckDlg& dlg) { dlg.GetEngine().Disconnect(); }, [](CMelodeckDlg&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PointAt(kD, 0.9);
        sim_.MouseDown();
        sim_.KeyDown('a');
        Settle();
        ASSERT_EQ(Notes(), (Strings{"90 3E 7F", "90 3C 7F"}));
        ASSERT_TRUE(Shows({kC, kD}));

        c.lose(*dlg_);
        Settle();
        Strings notes = Notes();
        std::sort(notes.begin(), notes.end());
        EXPECT_EQ(notes, (Strings{"80 3C 00", "80 3E 00"}));
        EXPECT_TRUE(Shows({}));
        EXPECT_FALSE(dlg_->IsScreenKeyHeld(0));
        EXPECT_FALSE(keyboard_->HasCapture());

        // The late releases play nothing more.
        sim_.KeyUp('a');
        sim_.MouseUp();
        c.restore(*dlg_);
        dlg_->Raise();
        keyboard_->SetFocus();
        Settle();
        EXPECT_TRUE(Notes().empty());
    }
}

} // namespace
