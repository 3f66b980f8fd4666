/*
 * Tests the preset dialog, whose twelve choice lists each hold the 128 program names numbered from
 * 0. The lists start at the given presets, Default switches them all to the engine defaults, and
 * after OK GetPresets returns the selections. Each test drives the dialog through RunModal and the
 * event helpers, then checks ShowModal's result and the stored presets.
 */
#include "ui/CustomizeDlg.h"
#include "DialogTestSupport.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/stattext.h>

using dialog_test::ClickButton;
using dialog_test::RunModal;

namespace {

using Presets = CCustomizeDlg::Presets;
// These are the twelve presets the Default button must select, checked both as selections and as
// the presets kept after OK.
constexpr Presets kEngineDefaults = {0, 13, 19, 26, 40, 57, 65, 71, 75, 81, 94, 98};

std::vector<int> Selections(const CCustomizeDlg& dlg)
{
    std::vector<int> v;
    // Collects each list's selection in order, with wxNOT_FOUND where none is shown, so the result
    // compares directly with AsInts of a preset set.
    for (size_t k = 0; k < CCustomizeDlg::kPresetCount; ++k)
        v.push_back(dlg.GetList(k)->GetSelection());
    return v;
}

std::vector<int> AsInts(const Presets& p)
{
    return std::vector<int>(p.begin(), p.end());
}

TEST(CustomizeDlg, ListsNumberTheProgramsFromZeroAndShowThePresets)
{
    const Presets presets = {5, 127, 0, 1, 2, 3, 4, 6, 7, 8, 9, 10};
    CCustomizeDlg dlg(presets);
    const int result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetTitle(), "Customize Instrument Presets");
        for (size_t k = 0; k < CCustomizeDlg::kPresetCount; ++k) {
            const wxChoice* list = dlg.GetList(k);
            ASSERT_NE(list, nullptr);
            // List k has id 1048 + k, so the twelve ids run 1048..1059 in preset order.
            EXPECT_EQ(list->GetId(), 1048 + static_cast<int>(k));
            ASSERT_EQ(list->GetCount(), 128u);
            EXPECT_EQ(list->GetString(0), "0 - Acoustic Grand Piano");
            EXPECT_EQ(list->GetString(127), "127 - Gunshot");
        }
        EXPECT_EQ(dlg.GetList(0)->GetString(5), "5 - Electric Piano 2");
        EXPECT_EQ(Selections(dlg), AsInts(presets));
        dialog_test::Screenshot(&dlg, "customize_presets");
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dlg.GetPresets(), presets);
}

TEST(CustomizeDlg, LayoutFollowsTheTemplate)
{
    CCustomizeDlg dlg(kEngineDefaults);
    EXPECT_EQ(dlg.GetId(), CCustomizeDlg::kResourceId);
    EXPECT_EQ(dlg.GetClientSize(), dlg.DialogRect(0, 0, 223, 220).GetSize());
    for (int k = 1; k <= 12; ++k) {
        const wxWindow* list = dlg.FindWindow(1048 + k - 1);
        ASSERT_NE(list, nullptr);
        // The lists step 16 units down from y = 7, so list 3 sits at y = 39. Only position and
        // width are compared, not the template's height.
        EXPECT_EQ(list->GetPosition(), dlg.DialogRect(46, 7 + 16 * (k - 1), 170, 287).GetPosition()) << k;
        EXPECT_EQ(list->GetSize().x, dlg.DialogRect(46, 0, 170, 0).width) << k;
    }
    const std::pair<int, wxString> buttons[] = {{1046, "Default"}, {wxID_OK, "OK"}, {wxID_CANCEL, "Cancel"}};
    const int xs[] = {45, 112, 166};
    for (size_t i = 0; i < 3; ++i) {
        const wxWindow* button = dlg.FindWindow(buttons[i].first);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetLabel(), buttons[i].second);
        EXPECT_EQ(button->GetRect(), dlg.DialogRect(xs[i], 199, 50, 14));
    }
    int labels = 0;
    for (const wxWindow* child : dlg.GetChildren())
        if (const auto* text = dynamic_cast<const wxStaticText*>(child))
            labels += text->GetLabel() == wxString::Format("Preset %d:", labels + 1);
    EXPECT_EQ(labels, 12);
}

TEST(CustomizeDlg, DefaultThenOkGivesTheDefaultPresets)
{
    CCustomizeDlg dlg({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const int result = RunModal(dlg, [&] {
        ClickButton(&dlg, CCustomizeDlg::kDefault);
        EXPECT_EQ(Selections(dlg), AsInts(kEngineDefaults));
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dlg.GetPresets(), kEngineDefaults);
}

TEST(CustomizeDlg, DefaultThenCancelEndsWithCancel)
{
    // The caller applies nothing after Cancel, whatever the member holds.
    CCustomizeDlg dlg({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const int result = RunModal(dlg, [&] {
        ClickButton(&dlg, CCustomizeDlg::kDefault);
        ClickButton(&dlg, wxID_CANCEL);
    });
    EXPECT_EQ(result, wxID_CANCEL);
}

TEST(CustomizeDlg, PresetAboveTheProgramsShowsNoSelectionAndOkStores255)
{
    CCustomizeDlg dlg({128, 200, 255, 127, 0, 0, 0, 0, 0, 0, 0, 0});
    const int result = RunModal(dlg, [&] {
        // The values 128, 200 and 255 lie above the last program, so their lists show no
        // selection, while 127 selects the last entry.
        EXPECT_EQ(dlg.GetList(0)->GetSelection(), wxNOT_FOUND);
        EXPECT_EQ(dlg.GetList(1)->GetSelection(), wxNOT_FOUND);
        EXPECT_EQ(dlg.GetList(2)->GetSelection(), wxNOT_FOUND);
        EXPECT_EQ(dlg.GetList(3)->GetSelection(), 127);
        // The user picks an entry for the second list only.
        dialog_test::ChooseEntry(dlg.GetList(1), 42);
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    // On OK, each list without a selection yields 255, and the list the user changed yields 42.
    EXPECT_EQ(AsInts(dlg.GetPresets()), (std::vector<int>{255, 42, 255, 127, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(CustomizeDlg, F1ShowsNothingAndKeepsTheDialogOpen)
{
    CCustomizeDlg dlg(kEngineDefaults);
    dialog_test::MessageBoxCatcher boxes;
    const int result = RunModal(dlg, [&] {
        // F1 arrives both as a key and as a help event. Neither ends the modal loop or opens a
        // box, so RunModal closes the dialog itself and returns kLeftOpen.
        dialog_test::PressKey(&dlg, WXK_F1);
        wxHelpEvent help(wxEVT_HELP, dlg.GetId());
        help.SetEventObject(&dlg);
        dlg.ProcessWindowEvent(help);
        EXPECT_TRUE(dlg.IsModal());
    });
    EXPECT_EQ(result, dialog_test::kLeftOpen);
    EXPECT_TRUE(boxes.Boxes().empty());
}

} // namespace
