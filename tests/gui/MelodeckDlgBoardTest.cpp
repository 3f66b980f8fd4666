/*
 * Runs the main window against the board emulator, reached through a pseudo-terminal registered as
 * a virtual adapter, and checks what the user sees and hears: the title, held keys, MIDI notes
 * sent to the recording output, the Keyboard Input and About dialogs, and what closing does. SetUp
 * has already started the window and connected it before each test runs. Modal scripts answer the
 * dialogs, and warnings go to the scripted prompter instead of the screen. Tests drive the board
 * through board_ and poll results with PumpUntil, because the engine's worker updates the window
 * asynchronously.
 */
#include "DialogTestSupport.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckDlg.h"
#include "app/MelodeckIds.h"
#include "engine/KeyboardWorker.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "tools/boardsim/AdapterRegistration.h"
#include "tools/boardsim/BoardEmulator.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/PtyEndpoint.h"
#include "ui/AboutDlg.h"
#include "ui/NorvKeyboardCtrl.h"
#include "ui/TarvikDeviceDlg.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <fstream>

using namespace melodeck_ids;
using midisys::tMidiRecording;
using midisys::tRecordedMessage;
using midisys::tRecordingMidiDevice;
namespace fs = std::filesystem;

namespace {

// The serial number the emulated adapter is registered under; the connected title and the Keyboard
// Input entries both carry it.
constexpr char kSerial[] = "MDK00042";
// Touch channels of the keys C and E, and the keyboard's numbers for them.
constexpr unsigned kChannelC = 5;
constexpr unsigned kChannelE = 7;
// Touching channel 5 must hold keyboard key 51 and channel 7 key 55; the MIDI notes they send are
// checked separately, as 60 and 64.
constexpr int kKeyC = 51;
constexpr int kKeyE = 55;

// The main window against the board emulator, registered as a virtual
// adapter on a pseudo-terminal, and a recording MIDI output as device 0.
class MainWindowWithBoardTest : public MainWindowFixture {
protected:
    // Order matters here. The pseudo-terminal must exist before its path can be registered, and
    // the simulator must be serving the line before Start, so the window's start-up connect finds
    // a board that answers. A failing ASSERT ends SetUp early and leaves simulator_ null.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        std::string error;
        ASSERT_TRUE(line_.Open(error)) << error;
        ASSERT_TRUE(registration_.Register(kSerial, line_.Path(), error)) << error;
        simulator_ = std::make_unique<boardsim::tBoardSimulator>(board_, line_);
        ASSERT_TRUE(simulator_->Start());
        Start();
    }

    // This undoes SetUp in reverse. The window closes first, so its worker stops talking to the
    // board before the simulator stops. simulator_ is tested because SetUp may have failed before
    // creating it.
    void TearDown() override
    {
        CloseIfOpen();
        if (simulator_)
            simulator_->Stop();
        registration_.Remove();
        MainWindowFixture::TearDown();
    }

    // True when any recorded message with this status byte has the note as its first data byte,
    // e.g. status 0x90 with note 60 for a note-on of middle C.
    bool HasNote(uint8_t status, int note) const
    {
        for (const tRecordedMessage& m : recording_->WithStatus(status))
            if (m.Data1() == note)
                return true;
        return false;
    }

    boardsim::tBoardEmulator board_;
    boardsim::tPtyEndpoint line_;
    boardsim::tAdapterRegistration registration_;
    std::unique_ptr<boardsim::tBoardSimulator> simulator_;
};

TEST_F(MainWindowWithBoardTest, ConnectsAtStartAndShowsHeldKeys)
{
    ASSERT_TRUE(dlg_->GetEngine().IsConnected());
    EXPECT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == "Norv Melodeck - MDK00042"; }, 2000))
        << dlg_->GetTitle();

    board_.SetTouch(kChannelC, true);
    board_.SetTouch(kChannelE, true);
    CNorvKeyboardCtrl* keyboard = dlg_->GetKeyboard();
    ASSERT_TRUE(
        gui_test::PumpUntil([&] { return keyboard->IsKeyHeld(kKeyC) && keyboard->IsKeyHeld(kKeyE); }, 3000));
    EXPECT_TRUE(recording_->WaitForSize(1, 0));
    // Note-on (0x90) for 60 and 64: keys 51 and 55 sound as MIDI C and E.
    EXPECT_TRUE(HasNote(0x90, 60));
    EXPECT_TRUE(HasNote(0x90, 64));
    gui_test::SaveScreenshot(gui_test::CaptureWindow(dlg_), "main-window-connected-two-keys-held");

    // Releasing only E must clear that key and send its note-off (0x80, 64) while C stays held.
    board_.SetTouch(kChannelE, false);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !keyboard->IsKeyHeld(kKeyE); }, 3000));
    EXPECT_TRUE(keyboard->IsKeyHeld(kKeyC));
    EXPECT_TRUE(HasNote(0x80, 64));
}

TEST_F(MainWindowWithBoardTest, DisconnectClearsTheTitleWithinOneRefresh)
{
    ASSERT_TRUE(dlg_->GetEngine().IsConnected());
    board_.SetTouch(kChannelC, true);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetKeyboard()->IsKeyHeld(kKeyC); }, 3000));

    // The menu event is processed synchronously, so the engine is already disconnected when
    // ProcessEvent returns. The title and keyboard only follow on a refresh, hence two refresh
    // periods of pumping.
    wxCommandEvent event(wxEVT_MENU, MenuId(kDisconnect));
    dlg_->GetEventHandler()->ProcessEvent(event);
    EXPECT_FALSE(dlg_->GetEngine().IsConnected());
    gui_test::PumpEvents(2 * kRefreshPeriodMs);
    EXPECT_EQ(dlg_->GetTitle(), "Norv Melodeck");
    EXPECT_FALSE(dlg_->GetKeyboard()->IsKeyHeld(kKeyC));
}

TEST_F(MainWindowWithBoardTest, ClosingWhileConnectedSilencesAndSaves)
{
    ASSERT_TRUE(dlg_->GetEngine().IsConnected());
    // Turning the wheel starts the metronome.
    for (unsigned angle = 0; angle <= 90; angle += 10) {
        // The wheel angle goes 360, 350, ... 270, one step per 30 ms of pumped events: a quarter
        // turn in ten steps.
        board_.SetWheel(360 - angle);
        gui_test::PumpEvents(30);
    }
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetEngine().GetTempo() != 0; }, 3000));
    CKeyboardEngine& engine = dlg_->GetEngine();
    EXPECT_TRUE(engine.IsMetronomePlaying());
    // Cleared so that only the messages sent while shutting down are checked below.
    recording_->Clear();

    // The first steps of shutting down: the worker silences and disconnects.
    dlg_->StopEngine();
    EXPECT_FALSE(dlg_->IsWorkerRunning());
    EXPECT_FALSE(engine.IsConnected());
    EXPECT_FALSE(engine.IsMetronomePlaying());
    bool allNotesOff = false;
    for (const tRecordedMessage& m : recording_->WithStatus(0xB0))
        allNotesOff |= m.Data1() == 123;
    EXPECT_TRUE(allNotesOff);

    // The settings file must be written by the close, not by anything earlier.
    ASSERT_FALSE(fs::exists(dir_ / "settings.set"));
    dlg_->Close();
    // The close takes the window down, so the pointer is dropped before events are pumped.
    dlg_ = nullptr;
    gui_test::PumpEvents(50);
    EXPECT_EQ(fs::file_size(dir_ / "settings.set"), 21u);
}

// Keyboard Input lists the board in use and the attached adapters, and
// connects to the choice through the worker.
TEST_F(MainWindowWithBoardTest, KeyboardInputReconnectsToTheChosenAdapter)
{
    ASSERT_TRUE(dlg_->GetEngine().IsConnected());
    std::vector<wxString> entries;
    {
        // Scoped: a script still registered would run in the next dialog too.
        dialog_test::ModalScript script([&](wxDialog& dlg) {
            // Both entries read the same serial: the board in use and the adapter still attached.
            // Index 1 is chosen so that a reconnect actually takes place.
            wxChoice* list = static_cast<CTarvikDeviceDlg&>(dlg).GetDeviceList();
            for (unsigned i = 0; i < list->GetCount(); ++i)
                entries.push_back(list->GetString(i));
            if (list->GetCount() == 2)
                dialog_test::ChooseEntry(list, 1);
            dialog_test::ClickButton(&dlg, wxID_OK);
        });
        Command(kKeyboardInput);
        EXPECT_EQ(script.Count(), 1);
    }
    // OK starts the connect, and this pumps events until that connect has ended.
    WaitForConnect();
    ASSERT_EQ(entries, (std::vector<wxString>{kSerial, kSerial}));
    EXPECT_TRUE(dlg_->GetEngine().IsConnected());
    EXPECT_TRUE(prompter_.messages.empty());

    // Cancel changes nothing.
    dialog_test::ModalScript cancel([](wxDialog& dlg) { dialog_test::ClickButton(&dlg, wxID_CANCEL); });
    Command(kKeyboardInput);
    EXPECT_EQ(cancel.Count(), 1);
    // Cancel must start no connect at all, not merely one that fails.
    EXPECT_FALSE(dlg_->IsConnecting());
    EXPECT_TRUE(dlg_->GetEngine().IsConnected());
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(MainWindowWithBoardTest, KeyboardInputWarnsWhenTheChoiceCannotBeConnected)
{
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == "Norv Melodeck - MDK00042"; }, 2000));
    // The adapter goes away while the dialog is open: its name stays listed.
    dialog_test::ModalScript script([&](wxDialog& dlg) {
        // Removing the registration inside the script leaves the listed entry unreachable by the
        // time OK tries it.
        registration_.Remove();
        dialog_test::ClickButton(&dlg, wxID_OK);
    });
    Command(kKeyboardInput);
    EXPECT_EQ(script.Count(), 1);
    WaitForConnect();
    EXPECT_FALSE(dlg_->GetEngine().IsConnected());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text,
              "Could not connect to MDK00042.\r\n\r\nPlease select a valid Tarvik Melodeck.");
    EXPECT_EQ(prompter_.messages[0].caption, "Warning");
    EXPECT_TRUE(prompter_.messages[0].style & wxICON_WARNING);
    // The failed connect leaves the window disconnected, so the title falls back to the bare name.
    EXPECT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == "Norv Melodeck"; }, 2000))
        << dlg_->GetTitle();
}

TEST_F(MainWindowWithBoardTest, AboutShowsTheConnectedBoardsFirmware)
{
    ASSERT_TRUE(dlg_->GetEngine().IsConnected());
    wxString firmware;
    dialog_test::ModalScript script([&](wxDialog& dlg) {
        firmware = static_cast<CAboutDlg&>(dlg).GetFirmwareText()->GetLabel();
        dialog_test::ClickButton(&dlg, wxID_OK);
    });
    Command(kAbout);
    EXPECT_EQ(script.Count(), 1);
    // The label must equal the engine's own version with two decimals; the next check keeps a zero
    // version from passing unnoticed.
    EXPECT_EQ(firmware,
              wxString::Format("Melodeck Firmware Version: %.2f", dlg_->GetEngine().GetFirmwareVersion()));
    EXPECT_NE(dlg_->GetEngine().GetFirmwareVersion(), 0.0f);
}

} // namespace
