/*
 * Drives the main window through a fixture that starts and closes it, firing control events by
 * hand and reading back both its widgets and the MIDI short messages recorded from the output
 * device. The helpers find a child control by id, send the choice and scroll events that setting a
 * value from code does not raise, and filter the recording by status byte. Settings files are
 * built as 21 bytes: selected preset, the count 12, twelve programs, a four-byte little-endian
 * time signature and three trailing bytes. The tests cover start-up defaults, the timed refresh,
 * effect, octave and volume handling, saving and opening files, error reporting, and the bounded
 * wait when the worker hangs on close.
 */
#include "app/MelodeckDlg.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckIds.h"
#include "engine/KeyboardWorker.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "support/FakeTransport.h"
#include "support/StuckTransport.h"
#include "sys/Clock.h"
#include "ui/NorvKeyboardCtrl.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace melodeck_ids;
using midisys::tMidiRecording;
using midisys::tRecordedMessage;
using midisys::tRecordingMidiDevice;
namespace fs = std::filesystem;

namespace {

// Captions expected on the twelve instrument buttons with the engine's default presets, in button
// order; the start-up test compares each button's label, tooltip and caption against them.
const char* const kDefaultNames[12] = {"Acoustic Grand Piano",
                                       "Xylophone",
                                       "Church Organ",
                                       "Electric Guitar (jazz)",
                                       "Violin",
                                       "Trombone",
                                       "Alto Sax",
                                       "Clarinet",
                                       "Pan Flute",
                                       "Lead 2 (sawtooth)",
                                       "Pad 7 (halo)",
                                       "FX 3 (crystal)"};

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector, because
// both stream iterators then start at end.
std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates and rewrites the file in binary mode; if the folder does not exist the stream fails
// and nothing is written.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A settings file as written: selected preset, count 12, twelve programs,
// time signature (little-endian int32), downbeat, upbeat, volume.
std::vector<uint8_t> SettingsBytes(uint8_t selected, uint8_t firstProgram, int32_t timeSignature)
{
    // Example: SettingsBytes(9, 20, 1) gives 9, 12, programs 20 to 31, then 1, 0, 0, 0, then 60,
    // 61, 100, which is 21 bytes in all.
    std::vector<uint8_t> bytes{selected, 12};
    for (int i = 0; i < 12; ++i)
        bytes.push_back(static_cast<uint8_t>(firstProgram + i));
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(timeSignature) >> (8 * i)));
    bytes.insert(bytes.end(), {60, 61, 100});
    return bytes;
}

class MainWindowTest : public MainWindowFixture {
protected:
    template <typename T> T* Child(int id) const
    {
        // dynamic_cast gives null when no child has that id or the child is of another type.
        return dynamic_cast<T*>(dlg_->GetPanel()->FindWindow(id));
    }

    void Choose(int boxId, int selection)
    {
        auto* box = Child<wxChoice>(boxId);
        // Setting the selection from code raises no event in wxWidgets, so the choice event the
        // window listens for is built and sent by hand, with the new index in its int.
        box->SetSelection(selection);
        wxCommandEvent event(wxEVT_CHOICE, boxId);
        event.SetEventObject(box);
        event.SetInt(selection);
        box->GetEventHandler()->ProcessEvent(event);
    }

    void Scroll(wxEventType type, int position)
    {
        auto* slider = Child<wxSlider>(kVolumeSlider);
        // The slider is moved first so that a handler reading the control sees the same position
        // the event carries; the event type decides whether the window treats the move as tracking
        // or as a finished change.
        slider->SetValue(position);
        wxScrollEvent event(type, kVolumeSlider, position, wxHORIZONTAL);
        event.SetEventObject(slider);
        slider->GetEventHandler()->ProcessEvent(event);
    }

    // Short messages with the given status byte, as (data 1, data 2).
    std::vector<std::pair<int, int>> Sent(uint8_t status) const
    {
        std::vector<std::pair<int, int>> out;
        for (const tRecordedMessage& m : recording_->WithStatus(status))
            out.emplace_back(m.Data1(), m.Data2());
        return out;
    }
};

TEST_F(MainWindowTest, StartsUnconnectedWithTheEngineDefaults)
{
    Start();
    // The window also refreshes on a timer; calling the refresh here makes the checks independent
    // of whether that timer has fired yet.
    dlg_->RefreshFromEngine();
    EXPECT_EQ(dlg_->GetTitle(), "Norv Melodeck");
    EXPECT_EQ(Child<wxTextCtrl>(kTempoBox)->GetValue(), "0");
    EXPECT_EQ(Child<wxGauge>(kTempoBar)->GetValue(), 0);
    EXPECT_EQ(Child<wxChoice>(kEffectBox)->GetSelection(), 0);
    // Selection 3 is the fourth entry; the octave test shows that selection n sets octave n + 1.
    EXPECT_EQ(Child<wxChoice>(kOctaveBox)->GetSelection(), 3);
    EXPECT_EQ(Child<wxSlider>(kVolumeSlider)->GetValue(), 127);
    EXPECT_EQ(Child<wxSlider>(kEffectSlider)->GetValue(), 127); // modulation 0 shows at the bottom
    EXPECT_EQ(Child<wxStaticText>(kEffectLow)->GetLabel(), "0%");
    EXPECT_EQ(Child<wxStaticText>(kEffectHigh)->GetLabel(), "100%");
    for (int i = 0; i < kInstrumentCount; ++i) {
        auto* button = Child<wxToggleButton>(kFirstInstrument + i);
        EXPECT_EQ(dlg_->GetInstrumentCaption(i), kDefaultNames[i]) << i;
        EXPECT_EQ(button->GetToolTipText(), kDefaultNames[i]) << i;
        wxString shown = button->GetLabel();
        // Long names may be split over lines in the button label, so line breaks are turned back
        // into spaces before comparing with the plain name.
        shown.Replace("\n", " ");
        EXPECT_EQ(shown, kDefaultNames[i]) << i;
        // Only the button of the selected preset, 0 at start, is pressed.
        EXPECT_EQ(button->GetValue(), i == 0) << i;
    }
    EXPECT_TRUE(dlg_->IsWorkerRunning());
    // No message box was raised during start-up.
    EXPECT_TRUE(prompter_.messages.empty());
    // The first device was opened at start-up: volume, reset-all-controllers, program.
    EXPECT_FALSE(Sent(0xB0).empty());
}

TEST_F(MainWindowTest, RefreshFollowsTheEngine)
{
    Start();
    CKeyboardEngine& engine = dlg_->GetEngine();
    CKeyboardEngine::Presets presets = engine.GetPresets();
    presets[3] = 200; // names no instrument
    engine.SetPresets(presets);
    engine.SelectPreset(7);
    engine.SetEffectValue(100);
    dlg_->RefreshFromEngine();
    // A program number that names no instrument gives an empty caption, label and tooltip rather
    // than an error.
    EXPECT_EQ(dlg_->GetInstrumentCaption(3), "");
    EXPECT_EQ(Child<wxToggleButton>(kFirstInstrument + 3)->GetLabel(), "");
    EXPECT_EQ(Child<wxToggleButton>(kFirstInstrument + 3)->GetToolTipText(), "");
    for (int i = 0; i < kInstrumentCount; ++i)
        EXPECT_EQ(Child<wxToggleButton>(kFirstInstrument + i)->GetValue(), i == 7) << i;
    // The effect slider runs upside down: value 100 is shown at 127 - 100 = 27.
    EXPECT_EQ(Child<wxSlider>(kEffectSlider)->GetValue(), 27);

    // The 50 ms timer does the same on its own.
    engine.SelectPreset(2);
    // Pumps events for up to 2000 ms until the timer's refresh has pressed button 2.
    EXPECT_TRUE(
        gui_test::PumpUntil([&] { return Child<wxToggleButton>(kFirstInstrument + 2)->GetValue(); }, 2000));
    EXPECT_FALSE(Child<wxToggleButton>(kFirstInstrument + 7)->GetValue());
}

TEST_F(MainWindowTest, EffectChangeCarriesTheValueOver)
{
    Start();
    CKeyboardEngine& engine = dlg_->GetEngine();
    engine.SetEffectValue(100);
    // Clears what start-up and the earlier calls sent, so only the messages caused by the choice
    // are compared.
    recording_->Clear();
    Choose(kEffectBox, 2);
    // modulation 0, pitch bend at the engine's centre (8256), pan 64, then pan 100
    EXPECT_EQ(Sent(0xB0), (std::vector<std::pair<int, int>>{{1, 0}, {10, 64}, {10, 100}}));
    // The 14-bit bend value is split into low and high 7 bits: 8256 & 0x7F = 64 and 8256 >> 7 =
    // 64.
    EXPECT_EQ(Sent(0xE0), (std::vector<std::pair<int, int>>{{8256 & 0x7F, 8256 >> 7}}));
    const auto all = recording_->Messages();
    // Three control changes and one pitch bend, with the bend second: each effect is put back to
    // its neutral value before pan takes over the kept value.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[1].Status(), 0xE0); // in that order
    EXPECT_EQ(engine.GetEffectIndex(), 2);
    EXPECT_EQ(engine.GetEffectValue(), 100);
    EXPECT_EQ(Child<wxStaticText>(kEffectLow)->GetLabel(), "L");
    EXPECT_EQ(Child<wxStaticText>(kEffectHigh)->GetLabel(), "R");

    // Switching effects changes only the slider's end labels; the stored value of 100 survives a
    // round through all three effects.
    Choose(kEffectBox, 1);
    EXPECT_EQ(Child<wxStaticText>(kEffectLow)->GetLabel(), "-");
    EXPECT_EQ(Child<wxStaticText>(kEffectHigh)->GetLabel(), "+");
    Choose(kEffectBox, 0);
    EXPECT_EQ(Child<wxStaticText>(kEffectLow)->GetLabel(), "0%");
    EXPECT_EQ(Child<wxStaticText>(kEffectHigh)->GetLabel(), "100%");
    EXPECT_EQ(engine.GetEffectValue(), 100);
}

TEST_F(MainWindowTest, OctaveBoxSetsTheOctaveAndSilences)
{
    Start();
    recording_->Clear();
    Choose(kOctaveBox, 0);
    // Selection n sets octave n + 1: 0 gives 1 and 6 gives 7.
    EXPECT_EQ(dlg_->GetEngine().GetOctave(), 1);
    // Controller 123 is the MIDI all-notes-off message, so notes sounding in the old octave are
    // stopped.
    EXPECT_EQ(Sent(0xB0), (std::vector<std::pair<int, int>>{{123, 0}}));
    Choose(kOctaveBox, 6);
    EXPECT_EQ(dlg_->GetEngine().GetOctave(), 7);
}

TEST_F(MainWindowTest, VolumeChangesOnlyWhenTheThumbIsReleased)
{
    Start();
    CKeyboardEngine& engine = dlg_->GetEngine();
    // While the thumb is dragged the engine keeps its volume; only the release at 64 is applied.
    Scroll(wxEVT_SCROLL_THUMBTRACK, 40);
    EXPECT_EQ(engine.GetOutputVolume(), 127);
    Scroll(wxEVT_SCROLL_THUMBRELEASE, 64);
    EXPECT_EQ(engine.GetOutputVolume(), 64);
    // Keyboard steps end their tracking at once.
    Scroll(wxEVT_SCROLL_LINEUP, 63);
    EXPECT_EQ(engine.GetOutputVolume(), 64);
    Scroll(wxEVT_SCROLL_CHANGED, 63);
    EXPECT_EQ(engine.GetOutputVolume(), 63);
}

TEST_F(MainWindowTest, DisconnectWhileUnconnectedStillSilences)
{
    Start();
    // A non-zero tempo starts the metronome, which the disconnect must stop even with no board
    // connected.
    dlg_->GetEngine().SetTempo(120);
    ASSERT_TRUE(dlg_->GetEngine().IsMetronomePlaying());
    recording_->Clear();
    Command(kDisconnect);
    // Disconnecting still sends all-notes-off to the output device and leaves the title unchanged.
    EXPECT_EQ(Sent(0xB0), (std::vector<std::pair<int, int>>{{123, 0}}));
    EXPECT_FALSE(dlg_->GetEngine().IsMetronomePlaying());
    EXPECT_EQ(dlg_->GetTitle(), "Norv Melodeck");
}

TEST_F(MainWindowTest, SaveAsksForANameOnceThenKeepsIt)
{
    Start();
    const fs::path a = dir_ / "a.set";
    const fs::path b = dir_ / "b.set";
    // The prompter answers the next save dialog with this path; saveAsked counts how often a save
    // dialog was shown.
    prompter_.AnswerSave(wxString(a.string()));
    Command(kFileSave);
    EXPECT_EQ(prompter_.saveAsked, 1);
    const std::vector<uint8_t> written = ReadBytes(a);
    // 21 bytes: 2 header bytes, 12 programs, 4 for the time signature and 3 trailing.
    ASSERT_EQ(written.size(), 21u);
    EXPECT_EQ(written[0], 0);
    EXPECT_EQ(written[1], 12);
    EXPECT_EQ(written[2 + 1], 13); // second preset: Xylophone
    // The time signature starts at byte 2 + 12 = 14; the default's low byte is 3.
    EXPECT_EQ(written[14], 3);     // time signature, low byte first

    // Save again writes the same file without asking.
    dlg_->GetEngine().SelectPreset(5);
    Command(kFileSave);
    EXPECT_EQ(prompter_.saveAsked, 1);
    // Byte 0 is the selected preset, now 5.
    EXPECT_EQ(ReadBytes(a)[0], 5);

    // Open reads another file but Save still writes the first.
    WriteBytes(b, SettingsBytes(9, 20, 1));
    prompter_.AnswerOpen(wxString(b.string()));
    Command(kFileOpen);
    EXPECT_EQ(dlg_->GetEngine().GetPresetIndex(), 9);
    EXPECT_EQ(dlg_->GetEngine().GetPresets()[0], 20);
    // Opening a file does not change the path that Save writes to.
    EXPECT_EQ(dlg_->GetCurrentSettingsPath(), a);
    Command(kFileSave);
    EXPECT_EQ(prompter_.saveAsked, 1);
    // The settings read from b are written to a byte for byte.
    EXPECT_EQ(ReadBytes(a), SettingsBytes(9, 20, 1));

    // A cancelled Save As changes nothing.
    prompter_.AnswerSave("");
    Command(kFileSaveAs);
    EXPECT_EQ(prompter_.saveAsked, 2);
    EXPECT_EQ(dlg_->GetCurrentSettingsPath(), a);
    EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(MainWindowTest, DamagedFilesAreReportedAndNeverHalfApplied)
{
    Start();
    CKeyboardEngine& engine = dlg_->GetEngine();
    const auto presetsBefore = engine.GetPresets();
    const fs::path damaged = dir_ / "short.set";
    std::vector<uint8_t> bytes = SettingsBytes(4, 30, 2);
    // Bytes 14 to 17 hold the time signature; keeping 17 bytes cuts it after its third byte.
    bytes.resize(17); // ends inside the time signature
    WriteBytes(damaged, bytes);
    prompter_.AnswerOpen(wxString(damaged.string()));
    Command(kFileOpen);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_TRUE(prompter_.messages[0].text.Contains(damaged.string()));
    EXPECT_TRUE(prompter_.messages[0].text.Contains("not a Melodeck settings file"));
    EXPECT_TRUE(prompter_.messages[0].text.Contains("Nothing was changed"));
    // Programs and the selected preset match their values from before the open, so nothing from
    // the readable first bytes was applied.
    EXPECT_EQ(engine.GetPresets(), presetsBefore);
    EXPECT_EQ(engine.GetPresetIndex(), 0);

    // A file that cannot be opened is passed over in silence.
    prompter_.AnswerOpen(wxString((dir_ / "missing.set").string()));
    // The message count stays at 1: a missing file adds no message.
    Command(kFileOpen);
    EXPECT_EQ(prompter_.messages.size(), 1u);

    // A save that fails names the file.
    const fs::path unwritable = dir_ / "no-such-folder" / "x.set";
    prompter_.AnswerSave(wxString(unwritable.string()));
    Command(kFileSaveAs);
    ASSERT_EQ(prompter_.messages.size(), 2u);
    EXPECT_TRUE(prompter_.messages[1].text.Contains(unwritable.string()));
    // The failure message carries the error icon style.
    EXPECT_TRUE(prompter_.messages[1].style & wxICON_ERROR);
}

// Names as a user's home folder or a chosen file may have them: letters
// outside ASCII and spaces. The file system holds them as UTF-8, the
// toolkit's file-name encoding here.
TEST_F(MainWindowTest, SettingsFilesUnderAnyNameComeBackByteIdentical)
{
    // Each name runs a full cycle of start, open, save-as and close, with its own settings file.
    const char* const names[] = {"Música é", "Grüße ü", "日本 設定", "with space"};
    const std::vector<uint8_t> opened = SettingsBytes(9, 20, 1);
    for (const char* name : names) {
        // Adds the name to any failure reported inside this round.
        SCOPED_TRACE(name);
        const fs::path folder = dir_ / name;
        fs::create_directories(folder);
        // Pointing settings_ at the folder before Start makes the window read that file at start
        // and write it at close.
        settings_ = folder / "settings.set";
        WriteBytes(settings_, SettingsBytes(6, 40, 0));
        Start();
        EXPECT_EQ(engine().GetPresetIndex(), 6) << "the default file is read from the folder";

        const fs::path source = folder / (std::string(name) + " in.set");
        WriteBytes(source, opened);
        // The paths reach the window as UTF-8, so names outside ASCII get to the file system
        // unchanged.
        prompter_.AnswerOpen(wxString::FromUTF8(source.string()));
        Command(kFileOpen);
        EXPECT_EQ(engine().GetPresetIndex(), 9);

        const fs::path copy = folder / (std::string(name) + " out.set");
        prompter_.AnswerSave(wxString::FromUTF8(copy.string()));
        Command(kFileSaveAs);
        EXPECT_EQ(dlg_->GetCurrentSettingsPath(), copy);
        EXPECT_EQ(ReadBytes(copy), opened);

        Close();
        EXPECT_EQ(ReadBytes(settings_), opened) << "written at exit";
        // The streamed text is evaluated only when the check fails, which is when a message
        // exists, so front() is never reached on an empty list.
        EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages.front().text;
    }
}

TEST_F(MainWindowTest, AnErrorInACommandIsShownAndTheProgramGoesOn)
{
    Start();
    // What reaches the main loop from a command, delivered the toolkit's way.
    const int command = wxWindow::NewControlId();
    dlg_->Bind(
        wxEVT_MENU, [](wxCommandEvent&) { throw std::runtime_error("disk on fire"); }, command);
    wxCommandEvent event(wxEVT_MENU, command);
    event.SetEventObject(dlg_);
    // The exception must not escape HandleWindowEvent; it has to come back as one error message
    // holding its text.
    EXPECT_NO_THROW(dlg_->HandleWindowEvent(event));
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_TRUE(prompter_.messages[0].text.Contains("disk on fire")) << prompter_.messages[0].text;
    EXPECT_TRUE(prompter_.messages[0].style & wxICON_ERROR);

    // Still running: it answers commands and writes the settings at exit.
    engine().SelectPreset(4);
    dlg_->RefreshFromEngine();
    EXPECT_TRUE(Child<wxToggleButton>(kFirstInstrument + 4)->GetValue());
    Close();
    ASSERT_EQ(ReadBytes(settings_).size(), 21u);
    // Byte 0 is the selected preset, 4.
    EXPECT_EQ(ReadBytes(settings_)[0], 4);
}

TEST_F(MainWindowTest, LoadsTheSettingsFileAtStartAndWritesItAtExit)
{
    // Programs 40 to 51, preset 6 selected and time signature 0.
    WriteBytes(settings_, SettingsBytes(6, 40, 0));
    Start();
    EXPECT_EQ(dlg_->GetEngine().GetPresetIndex(), 6);
    // The last of twelve programs starting at 40 is 40 + 11 = 51.
    EXPECT_EQ(dlg_->GetEngine().GetPresets()[11], 51);
    dlg_->GetEngine().SelectPreset(1);
    Close();
    std::vector<uint8_t> expected = SettingsBytes(1, 40, 0);
    // Only the selected preset changed, so the file matches the loaded one with byte 0 set to 1.
    EXPECT_EQ(ReadBytes(settings_), expected);
}

TEST_F(MainWindowTest, DamagedSettingsFileAtStartLeavesDefaultsAndIsReplacedAtExit)
{
    // Four bytes, far short of 21: rejected at start without any message, unlike a damaged file
    // chosen with Open.
    WriteBytes(settings_, {3, 12, 1, 2});
    Start();
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_EQ(dlg_->GetEngine().GetPresetIndex(), 0);
    EXPECT_EQ(dlg_->GetEngine().GetPresets()[1], 13);
    Close();
    const std::vector<uint8_t> written = ReadBytes(settings_);
    ASSERT_EQ(written.size(), 21u);
    // Byte 3 is the second program, back at the default of 13.
    EXPECT_EQ(written[3], 13);
}

TEST_F(MainWindowTest, ExitCommandClosesTheWindow)
{
    Start();
    recording_->Clear();
    const wxWindowID id = dlg_->GetId();
    Command(kExit);
    // The window destroys itself during event handling, so the pointer is dropped before events
    // are pumped.
    dlg_ = nullptr;
    gui_test::PumpEvents(50);
    // Once the pending destruction has run, no window with the old id is left.
    EXPECT_EQ(wxWindow::FindWindowById(id), nullptr);
    // The worker silenced the board on its way out, and the settings were written.
    EXPECT_FALSE(Sent(0xB0).empty());
    EXPECT_EQ(ReadBytes(settings_).size(), 21u);
}

TEST_F(MainWindowTest, ABoardStuckOnTheWayOutHoldsTheCloseUpOnlyToTheLimitAndTheSettingsAreWritten)
{
    // The fake transport offers one adapter and answers as the fake board; StuckOnClose wraps it
    // so that closing the line blocks while the gate is shut.
    auto script = std::make_shared<FakeTransportScript>();
    script->SetAdapters({L"STUCK01"});
    script->SetResponder(FakeBoard{}.Responder());
    auto gate = std::make_shared<tTransportGate>();
    transports_ = StuckOnClose(script->Factory(), gate, script);
    // The adapter the window connects at start.
    fs::create_symlink("/dev/null", dir_ / "adapters" / "STUCK01");
    Start();
    ASSERT_TRUE(engine().IsConnected());
    engine().SelectPreset(7);

    // The board's driver never returns from closing the line. Should the
    // close wait for it without limit, the driver lets go after a while of
    // real time, and the time the close spent shows it.
    gate->Shut();
    // The gate clock supplies virtual time; it is installed with SetClock, and the clock that
    // SetClock returns is put back afterwards.
    tGateClock clock(gate);
    clock.SetWaitingThread(std::this_thread::get_id());
    sys::iClock* previous = sys::SetClock(&clock);
    std::atomic<bool> closed{false};
    std::atomic<bool> forced{false};
    // If the close has not returned within 10 seconds of real time, the watchdog opens the gate
    // and sets forced, so an unbounded wait ends in a failed check instead of a hang.
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!closed && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!closed) {
            forced = true;
            gate->Open();
        }
    });
    const wxWindowID id = dlg_->GetId();
    // The worker's own passes would move the shared virtual time too, by as
    // much as the scheduler lets them: the close is timed on the window's
    // time alone.
    clock.OnlyTheWaitingThreadMovesTime();
    // Ticks come from the virtual clock, so spent counts only the time the closing thread moved.
    const uint32_t began = clock.TickCount();
    dlg_->Close();
    dlg_ = nullptr;
    const uint32_t spent = clock.TickCount() - began;
    // Lets the watchdog loop end; it is joined before the previous clock is put back.
    closed = true;
    watchdog.join();
    sys::SetClock(previous);

    EXPECT_FALSE(forced) << "the close waited for the stuck worker";
    EXPECT_TRUE(gate->IsStuck()) << "the worker never reached the stuck call";
    // One limit, not one per step, and nothing else the close waits for.
    EXPECT_GE(spent, kWorkerStopTimeoutMs);
    EXPECT_LE(spent, kWorkerStopTimeoutMs + 10);
    gui_test::PumpEvents(50);
    EXPECT_EQ(wxWindow::FindWindowById(id), nullptr);
    const std::vector<uint8_t> written = ReadBytes(settings_);
    ASSERT_EQ(written.size(), 21u);
    // Byte 0 shows preset 7, selected before the close, so the settings were written even though
    // the worker never stopped.
    EXPECT_EQ(written[0], 7);
    // The worker stays stuck for the rest of the run, holding only what was left to it.
}

TEST_F(MainWindowTest, ScreenshotAfterStartUp)
{
    Start();
    dlg_->RefreshFromEngine();
    // Captures the idle window and saves it under a fixed name; only the image's validity is
    // checked.
    const wxImage shot = gui_test::CaptureWindow(dlg_);
    EXPECT_TRUE(shot.IsOk());
    gui_test::SaveScreenshot(shot, "main-window-idle");
}

} // namespace
