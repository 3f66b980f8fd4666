/*
 * Checks the main window's layout against a dialog template measured in dialog units: the font the
 * units derive from, the frame style, each control's place, size and enabled state, the instrument
 * buttons, the drop-down items and the menu bar. Each test creates a fresh window without starting
 * it and destroys it afterwards. Du turns template coordinates into pixels. Child finds a control
 * by id, and Labelled finds an id-less static control by its text. This lets each expected value
 * be written just as the template gives it.
 */
#include "GuiTestSupport.h"
#include "app/MelodeckDlg.h"
#include "app/MelodeckIds.h"
#include "ui/NorvKeyboardCtrl.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <cmath>
#include <set>

using namespace melodeck_ids;

namespace {

// Dialog units of the 8-point dialog font: 6 x 13 base units.
wxRect Du(int x, int y, int w, int h)
{
    // A horizontal unit is a quarter of the 6-pixel base width and a vertical unit an eighth of
    // the 13-pixel base height, each rounded to the nearest pixel. For example, a client size of
    // 620 x 198 becomes 930 x 322, since 198 * 13 / 8 = 321.75.
    auto cx = [](int v) { return static_cast<int>(std::lround(v * 6 / 4.0)); };
    auto cy = [](int v) { return static_cast<int>(std::lround(v * 13 / 8.0)); };
    return wxRect(cx(x), cy(y), cx(w), cy(h));
}

class MainWindowLayoutTest : public ::testing::Test {
protected:
    // The window is created but not shown; the tests that need it on screen call Show themselves.
    void SetUp() override
    {
        dlg_ = new CMelodeckDlg;
        ASSERT_TRUE(dlg_->Create());
    }
    void TearDown() override
    {
        // wxWidgets defers destroying a top-level window until pending events are processed, hence
        // the pump.
        dlg_->Destroy();
        gui_test::PumpEvents(20);
    }
    wxWindow* Child(int id) const { return dlg_->GetPanel()->FindWindow(id); }
    wxWindow* Labelled(const wxString& text, int nth = 0) const
    {
        // Controls created without an id get negative ids from wxWidgets, so only those are
        // searched. nth counts down only on matching labels, because the decrement runs after the
        // other tests. For example, nth 1 for "Effect:" skips the group's label and returns the
        // bottom one.
        for (wxWindow* child : dlg_->GetPanel()->GetChildren())
            if (child->GetId() < 0 && child->GetLabel() == text && nth-- == 0)
                return child;
        return nullptr;
    }

    CMelodeckDlg* dlg_ = nullptr;
};

TEST_F(MainWindowLayoutTest, DialogUnitsAreThoseOfTheEightPointDialogFont)
{
    EXPECT_EQ(dlg_->GetPanel()->GetFont().GetPointSize(), 8);
    // Four horizontal and eight vertical dialog units are exactly one base unit each: 6 by 13
    // pixels.
    EXPECT_EQ(dlg_->DialogRect(0, 0, 4, 8).GetSize(), wxSize(6, 13));
    EXPECT_EQ(dlg_->GetClientSize(), Du(0, 0, 620, 198).GetSize());
}

TEST_F(MainWindowLayoutTest, FrameBehavesAsAFixedDialog)
{
    EXPECT_EQ(dlg_->GetTitle(), "Norv Melodeck");
    EXPECT_EQ(dlg_->GetId(), kMainDialog);
    const long style = dlg_->GetWindowStyleFlag();
    EXPECT_TRUE(style & wxMINIMIZE_BOX);
    EXPECT_TRUE(style & wxCLOSE_BOX);
    EXPECT_TRUE(style & wxSYSTEM_MENU);
    // No resize border and no maximize box: the size stays the template's.
    EXPECT_FALSE(style & wxRESIZE_BORDER);
    EXPECT_FALSE(style & wxMAXIMIZE_BOX);
}

TEST_F(MainWindowLayoutTest, ControlsSitWhereTheTemplatePutsThem)
{
    struct Control {
        int id;
        const char* label; // for controls without an id
        int nth;
        wxRect du;
        bool enabled;
    };
    // Each rectangle is in dialog units as the template gives it, and enabled false marks the
    // controls that start disabled.
    const Control controls[] = {
        {-1, "Tarvik Melodeck DC", 0, {7, 7, 606, 166}, true},
        {-1, "Effect:", 0, {24, 21, 23, 8}, true},
        {kEffectSlider, nullptr, 0, {17, 31, 18, 137}, false},
        {kEffectHigh, nullptr, 0, {36, 34, 28, 8}, true},
        {kEffectLow, nullptr, 0, {36, 157, 28, 8}, true},
        {-1, "Instrument:", 0, {193, 21, 39, 8}, true},
        {-1, "Tempo (bpm):", 0, {189, 119, 46, 8}, true},
        {kTempoBar, nullptr, 0, {173, 131, 77, 14}, true},
        {kTempoBox, nullptr, 0, {253, 131, 21, 14}, false},
        {-1, "Keyboard:", 0, {467, 21, 34, 8}, true},
        {kKeyboard, nullptr, 0, {363, 33, 243, 132}, true}, // played with the mouse
        {-1, "Effect:", 1, {10, 181, 23, 8}, true},
        {-1, "Octave:", 0, {363, 181, 27, 8}, true},
        {-1, "Volume:", 0, {438, 181, 26, 8}, true},
        {kVolumeSlider, nullptr, 0, {464, 177, 147, 16}, true},
    };
    for (const Control& c : controls) {
        // Static texts and the group box are looked up by label, everything else by id.
        wxWindow* w = c.label ? Labelled(c.label, c.nth) : Child(c.id);
        ASSERT_NE(w, nullptr) << (c.label ? c.label : "") << " " << c.id;
        const wxRect expected = Du(c.du.x, c.du.y, c.du.width, c.du.height);
        EXPECT_EQ(w->GetPosition(), expected.GetPosition()) << (c.label ? c.label : "") << " " << c.id;
        // The tempo box only has a minimum width, checked after the loop, so its size and enabled
        // state are skipped here.
        if (c.id == kTempoBox)
            continue; // its width, below
        EXPECT_EQ(w->GetSize(), expected.GetSize()) << (c.label ? c.label : "") << " " << c.id;
        EXPECT_EQ(w->IsEnabled(), c.enabled) << (c.label ? c.label : "") << " " << c.id;
    }
    // The tempo box is the template's size, or wider where the platform's
    // text box needs more to show the highest tempo whole; it never reaches
    // the keyboard.
    auto* tempo = dynamic_cast<wxTextCtrl*>(Child(kTempoBox));
    ASSERT_NE(tempo, nullptr);
    // The width the platform's text box needs to show "200" whole, margins included.
    const wxSize needed = tempo->GetSizeFromTextSize(tempo->GetTextExtent("200"));
    EXPECT_EQ(tempo->GetSize().y, Du(0, 0, 0, 14).height);
    EXPECT_GE(tempo->GetSize().x, Du(0, 0, 21, 0).width);
    EXPECT_GE(tempo->GetSize().x, needed.x) << "the highest tempo would be cut off";
    // The box's right edge must stay left of the keyboard's x, or the two would overlap.
    EXPECT_LT(tempo->GetRect().GetRight(), Child(kKeyboard)->GetPosition().x);
    EXPECT_NE(dynamic_cast<wxStaticBox*>(Labelled("Tarvik Melodeck DC")), nullptr);
    EXPECT_EQ(Child(kEffectHigh)->GetLabel(), "100%");
    EXPECT_EQ(Child(kEffectLow)->GetLabel(), "0%");
    EXPECT_NE(dynamic_cast<CNorvKeyboardCtrl*>(Child(kKeyboard)), nullptr);

    auto* effect = dynamic_cast<wxSlider*>(Child(kEffectSlider));
    ASSERT_NE(effect, nullptr);
    EXPECT_TRUE(effect->GetWindowStyleFlag() & wxSL_VERTICAL);
    EXPECT_FALSE(effect->GetWindowStyleFlag() & wxSL_AUTOTICKS);
    auto* volume = dynamic_cast<wxSlider*>(Child(kVolumeSlider));
    ASSERT_NE(volume, nullptr);
    EXPECT_TRUE(volume->GetWindowStyleFlag() & wxSL_HORIZONTAL);
    EXPECT_FALSE(volume->GetWindowStyleFlag() & wxSL_AUTOTICKS);
}

TEST_F(MainWindowLayoutTest, InstrumentButtonsAreTwoRowsOfSix)
{
    // The columns are 48 units apart, the button width, so the buttons in a row touch. The second
    // row starts at 64 = 33 + 31, right under the first.
    const int columns[] = {69, 117, 165, 213, 261, 309};
    for (int i = 0; i < kInstrumentCount; ++i) {
        auto* button = dynamic_cast<wxToggleButton*>(Child(kFirstInstrument + i));
        ASSERT_NE(button, nullptr) << i;
        // Indices 0 to 5 fill the top row and the rest go on the bottom row, in column i % 6; e.g.
        // i = 7 lands at (117, 64).
        const wxRect expected = Du(columns[i % 6], i < 6 ? 33 : 64, 48, 31);
        EXPECT_EQ(button->GetRect(), expected) << i;
        EXPECT_FALSE(button->IsEnabled()) << i;
        EXPECT_EQ(button->GetLabel(), wxString::Format("%d", i + 1));
    }
}

TEST_F(MainWindowLayoutTest, DropDownListsHoldTheirItems)
{
    auto* effect = dynamic_cast<wxChoice*>(Child(kEffectBox));
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->GetPosition(), Du(38, 179, 0, 0).GetPosition());
    EXPECT_EQ(effect->GetSize().x, Du(0, 0, 52, 0).width);
    ASSERT_EQ(effect->GetCount(), 3u);
    EXPECT_EQ(effect->GetString(0), "Modulation");
    EXPECT_EQ(effect->GetString(1), "Pitch-Bend");
    EXPECT_EQ(effect->GetString(2), "Balance");

    auto* octave = dynamic_cast<wxChoice*>(Child(kOctaveBox));
    ASSERT_NE(octave, nullptr);
    EXPECT_EQ(octave->GetPosition(), Du(395, 179, 0, 0).GetPosition());
    EXPECT_EQ(octave->GetSize().x, Du(0, 0, 28, 0).width);
    ASSERT_EQ(octave->GetCount(), 7u);
    // Octaves are labelled C1 to C7, in order.
    for (unsigned i = 0; i < 7; ++i)
        EXPECT_EQ(octave->GetString(i), wxString::Format("C%u", i + 1));
}

TEST_F(MainWindowLayoutTest, MenuCarriesTheItemsAndIds)
{
    wxMenuBar* bar = dlg_->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    const char* titles[] = {"&File", "&Options", "&Customize", "&Help"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(bar->GetMenuLabel(i), titles[i]);

    struct Item {
        size_t menu;
        int id; // 0 for a separator
        const char* text;
    };
    const Item items[] = {
        {0, kFileOpen, "&Open"},
        {0, kFileSave, "&Save"},
        {0, kFileSaveAs, "Save &As"},
        {0, 0, nullptr},
        {0, kRecord, "&Record..."},
        {0, kStopRecording, "Stop Recording"},
        {0, 0, nullptr},
        {0, kExit, "E&xit"},
        {1, kKeyboardInput, "Keyboard Input..."},
        {1, kMidiOutput, "MIDI Output..."},
        {1, 0, nullptr},
        {1, kDisconnect, "Disconnect"},
        {2, kInstruments, "Instruments..."},
        {2, kMetronome, "Metronome..."},
        {3, kHelpTopics, "&Help Topics"},
        {3, kAbout, "&About"},
    };
    // The next expected position in each of the four menus; each item advances only its own menu's
    // count.
    size_t position[4] = {0, 0, 0, 0};
    for (const Item& item : items) {
        wxMenu* menu = bar->GetMenu(item.menu);
        // Checked first so that FindItemByPosition is never asked for a position past the menu's
        // end.
        ASSERT_LT(position[item.menu], menu->GetMenuItemCount());
        const wxMenuItem* mi = menu->FindItemByPosition(position[item.menu]++);
        if (item.id == 0) {
            EXPECT_TRUE(mi->IsSeparator());
            continue;
        }
        // The table's ids go through MenuId before comparing them with the id the menu item
        // carries.
        EXPECT_EQ(mi->GetId(), MenuId(item.id));
        EXPECT_EQ(mi->GetItemLabel(), item.text);
    }
    // The positions reached must equal the item counts, so a menu with items beyond the table
    // fails.
    for (size_t m = 0; m < 4; ++m)
        EXPECT_EQ(bar->GetMenu(m)->GetMenuItemCount(), position[m]) << m;
    // The toolkit's ids stay apart from each other and from the controls'.
    std::set<int> ids;
    for (const Item& item : items)
        if (item.id != 0) {
            // insert returns false on a repeat, which catches two items sharing one id.
            EXPECT_TRUE(ids.insert(MenuId(item.id)).second) << item.id;
        }
    // No control on the panel may carry a menu item's id.
    for (int id : ids)
        EXPECT_EQ(Child(id), nullptr) << id;
}

} // namespace

namespace {

// The char hook sees keys before dialog navigation does, and an event left unskipped goes no
// further. So Enter and Escape cannot press a default or cancel button. The help event must be
// handled too, and afterwards the window must still be shown and not being deleted.
TEST_F(MainWindowLayoutTest, EnterAndEscapeNeverCloseTheWindow)
{
    dlg_->Show();
    gui_test::PumpEvents(50);
    for (int code : {WXK_RETURN, WXK_NUMPAD_ENTER, WXK_ESCAPE}) {
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = code;
        key.SetEventObject(dlg_);
        dlg_->GetEventHandler()->ProcessEvent(key);
        EXPECT_FALSE(key.GetSkipped()) << code; // swallowed: no dialog key handling follows
    }
    wxHelpEvent help(wxEVT_HELP, dlg_->GetId());
    help.SetEventObject(dlg_);
    // ProcessEvent returns true only when some handler took the help event.
    EXPECT_TRUE(dlg_->GetEventHandler()->ProcessEvent(help));
    gui_test::PumpEvents(50);
    EXPECT_TRUE(dlg_->IsShown());
    EXPECT_FALSE(dlg_->IsBeingDeleted());
}

TEST_F(MainWindowLayoutTest, ScreenshotOfTheBareLayout)
{
    dlg_->Show();
    const wxImage shot = gui_test::CaptureWindow(dlg_);
    const std::string path = gui_test::SaveScreenshot(shot, "main-window-layout");
    EXPECT_TRUE(wxFileExists(path));
    // The capture must be at least the 620-unit client width, 930 pixels; frame decorations may
    // add more.
    EXPECT_GE(shot.GetWidth(), Du(0, 0, 620, 0).width);
}

} // namespace
