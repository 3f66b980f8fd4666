/*
 * Opens each dialog through the main window's menu commands and checks what the choice does to the
 * keyboard engine and the MIDI devices. A ModalScript is set up before Command, so the script runs
 * inside the dialog's modal loop and Count tells how many dialogs it ran for. Program changes
 * recorded on the two devices show where the engine sends its output.
 */
#include "DialogTestSupport.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckDlg.h"
#include "app/MelodeckIds.h"
#include "engine/KeyboardEngine.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "ui/AboutDlg.h"
#include "ui/CustomizeDlg.h"
#include "ui/DrumBeatDlg.h"
#include "ui/MidiDeviceDlg.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

using namespace melodeck_ids;
using dialog_test::ClickButton;

namespace {

// Status byte of a program change on the first channel; ProgramChanges collects only these.
constexpr uint8_t kProgramChange = 0xC0;

// The main window, started with no adapter and two recording MIDI devices,
// whose menu commands open the dialogs.
class MainWindowDialogsTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // Replaces the fixture's single device before Start, so the engine opens on First.
        SetDevices({std::make_shared<midisys::tRecordingMidiDevice>(first_, L"First"),
                    std::make_shared<midisys::tRecordingMidiDevice>(second_, L"Second")});
        Start();
        ASSERT_TRUE(engine().IsOpen());
        // Drops what the engine sent while opening, so tests count only their own messages.
        first_->Clear();
    }

    std::vector<int> ProgramChanges(const midisys::tMidiRecording& recording) const
    {
        std::vector<int> v;
        for (const auto& m : recording.WithStatus(kProgramChange))
            v.push_back(m.Data1());
        return v;
    }

    std::shared_ptr<midisys::tMidiRecording> first_ = std::make_shared<midisys::tMidiRecording>();
    std::shared_ptr<midisys::tMidiRecording> second_ = std::make_shared<midisys::tMidiRecording>();
};

TEST_F(MainWindowDialogsTest, InstrumentsOkGivesTheEngineThePresetsAndResendsTheSelectedOne)
{
    engine().SetPresets({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    engine().SelectPreset(2);
    // Drops the messages from setting and selecting the presets.
    first_->Clear();
    dialog_test::ModalScript script([](wxDialog& dlg) {
        ASSERT_NE(dynamic_cast<CCustomizeDlg*>(&dlg), nullptr);
        // List 2 shows 7, the preset set at index 2.
        EXPECT_EQ(static_cast<CCustomizeDlg&>(dlg).GetList(2)->GetSelection(), 7);
        ClickButton(&dlg, CCustomizeDlg::kDefault);
        ClickButton(&dlg, wxID_OK);
    });
    Command(kInstruments);
    EXPECT_EQ(script.Count(), 1);
    EXPECT_EQ(engine().GetPresets(), CCustomizeDlg::kDefaultPresets);
    // Taking new presets keeps the selected index.
    EXPECT_EQ(engine().GetPresetIndex(), 2);
    // Once from taking the presets, once more from re-selecting the preset.
    EXPECT_EQ(ProgramChanges(*first_), (std::vector<int>{19, 19}));
}

TEST_F(MainWindowDialogsTest, InstrumentsDefaultThenCancelChangesNothing)
{
    // Taken before the presets change, so the check below shows the set values differ from the
    // engine's starting ones.
    const CKeyboardEngine::Presets before = engine().GetPresets();
    engine().SetPresets({5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    first_->Clear();
    dialog_test::ModalScript script([](wxDialog& dlg) {
        ClickButton(&dlg, CCustomizeDlg::kDefault);
        ClickButton(&dlg, wxID_CANCEL);
    });
    Command(kInstruments);
    EXPECT_EQ(script.Count(), 1);
    EXPECT_EQ(engine().GetPresets(), (CKeyboardEngine::Presets{5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_NE(engine().GetPresets(), before);
    // Neither Default nor Cancel sent a program change.
    EXPECT_TRUE(ProgramChanges(*first_).empty());
}

TEST_F(MainWindowDialogsTest, MidiOutputReopensTheEngineOnTheChosenDevice)
{
    dialog_test::ModalScript script([](wxDialog& dlg) {
        auto& devices = static_cast<CMidiDeviceDlg&>(dlg);
        ASSERT_EQ(devices.GetDeviceList()->GetCount(), 2u);
        // Entry 1 is the device named Second.
        dialog_test::ChooseEntry(devices.GetDeviceList(), 1);
        ClickButton(&dlg, wxID_OK);
    });
    Command(kMidiOutput);
    EXPECT_EQ(script.Count(), 1);
    // The reopen goes on after the command returns, so the test pumps until the window no longer
    // reports it.
    WaitForOutput();
    EXPECT_TRUE(engine().IsOpen());
    // The new device gets the engine's program at once; the old one nothing more.
    EXPECT_FALSE(ProgramChanges(*second_).empty());
    EXPECT_TRUE(ProgramChanges(*first_).empty());
    first_->Clear();
    second_->Clear();
    engine().SelectPreset(3);
    EXPECT_TRUE(first_->Messages().empty());
    // Selecting preset 3 now reaches only Second, carrying that preset's program.
    EXPECT_EQ(ProgramChanges(*second_), std::vector<int>{engine().GetPresets()[3]});
}

TEST_F(MainWindowDialogsTest, MidiOutputWithNoDeviceLeavesNothingOpen)
{
    // The fixture's device scope ends and an empty one takes its place, so the dialog lists no
    // device.
    devices_.reset();
    midisys::ScopedMidiDevices none({});
    dialog_test::ModalScript script([](wxDialog& dlg) {
        EXPECT_EQ(static_cast<CMidiDeviceDlg&>(dlg).GetDeviceList()->GetCount(), 0u);
        ClickButton(&dlg, wxID_OK);
    });
    Command(kMidiOutput);
    EXPECT_EQ(script.Count(), 1);
    WaitForOutput();
    EXPECT_FALSE(engine().IsOpen());
}

TEST_F(MainWindowDialogsTest, MidiOutputCancelKeepsTheOutput)
{
    dialog_test::ModalScript script([](wxDialog& dlg) {
        dialog_test::ChooseEntry(static_cast<CMidiDeviceDlg&>(dlg).GetDeviceList(), 1);
        ClickButton(&dlg, wxID_CANCEL);
    });
    Command(kMidiOutput);
    // Cancel starts no reopen, so no wait is needed and First keeps getting the program changes.
    EXPECT_FALSE(dlg_->IsOpeningOutput());
    engine().SelectPreset(4);
    EXPECT_FALSE(ProgramChanges(*first_).empty());
    EXPECT_TRUE(second_->Messages().empty());
}

TEST_F(MainWindowDialogsTest, MetronomeAppliesToTheEnginesPort)
{
    dialog_test::ModalScript script([](wxDialog& dlg) {
        auto& drums = static_cast<CDrumBeatDlg&>(dlg);
        // The four-beat radio reflects time signature 3.
        EXPECT_TRUE(drums.GetBeatRadio(4)->GetValue()); // the engine's defaults
        dialog_test::ClickToggle(&dlg, 1062);
        ClickButton(&dlg, wxID_OK);
    });
    Command(kMetronome);
    EXPECT_EQ(script.Count(), 1);
    // Starting at -1 shows that GetMetronome writes ts; clicking 1062 stored 0.
    int32_t ts = -1;
    uint8_t down = 0, up = 0, vol = 0;
    engine().GetMetronome(ts, down, up, vol);
    EXPECT_EQ(ts, 0);
    EXPECT_EQ(down, 76);
    EXPECT_EQ(up, 77);
    EXPECT_EQ(vol, 64);
}

TEST_F(MainWindowDialogsTest, HelpTopicsWithoutAHelpFileShowsTheErrorBox)
{
    // No manual lies beside the test program.
    dialog_test::MessageBoxCatcher boxes;
    Command(kHelpTopics);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].message, "Could not launch Help.html");
    // The box takes the app's display name as caption and carries the error icon.
    EXPECT_EQ(boxes.Boxes()[0].caption, wxTheApp->GetAppDisplayName());
    EXPECT_TRUE(boxes.Boxes()[0].style & wxICON_ERROR);
}

TEST_F(MainWindowDialogsTest, AboutOpensTheAboutBox)
{
    dialog_test::ModalScript script([](wxDialog& dlg) {
        auto& about = static_cast<CAboutDlg&>(dlg);
        // Without an adapter the firmware line says not connected and the newer-firmware line is
        // hidden.
        EXPECT_EQ(about.GetFirmwareText()->GetLabel(), "Melodeck Firmware Version: <Not Connected>");
        EXPECT_FALSE(about.GetNewerFirmwareText()->IsShown());
        // Opened from the main window, the box carries the program icon.
        dialog_test::Screenshot(&dlg, "about_from_the_main_window");
        ClickButton(&dlg, wxID_OK);
    });
    Command(kAbout);
    EXPECT_EQ(script.Count(), 1);
}

} // namespace
