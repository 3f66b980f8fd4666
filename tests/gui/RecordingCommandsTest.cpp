// File > Record... and Stop Recording in the main window: the files a name
// makes, the window's marks while recording, whole files after a stop or a
// close, and a clear error for a file that cannot be written.

#include "app/RecordingCommands.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckIds.h"
#include "engine/KeyboardEngine.h"
#include "midi/MidiFile.h"
#include "midi/WavFile.h"

#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <cstdlib>

using namespace melodeck_ids;
namespace fs = std::filesystem;

namespace {

TEST(RecordingPaths, FollowTheExtensionOrMakeBoth)
{
    const struct {
        const char* chosen;
        const char* wav;
        const char* midi;
    } cases[] = {
        {"/a/take.wav", "/a/take.wav", ""},        {"/a/take.WAV", "/a/take.WAV", ""},
        {"/a/take.mid", "", "/a/take.mid"},        {"/a/take.Midi", "", "/a/take.Midi"},
        {"/a/take", "/a/take.wav", "/a/take.mid"}, {"/a/take.v2", "/a/take.v2.wav", "/a/take.v2.mid"},
    };
    for (const auto& c : cases) {
        const tRecordingPaths paths = RecordingPathsFor(c.chosen);
        EXPECT_EQ(paths.wav, fs::path(c.wav)) << c.chosen;
        EXPECT_EQ(paths.midi, fs::path(c.midi)) << c.chosen;
    }
}

class RecordingCommandsTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        Start();
        ASSERT_TRUE(engine().IsOpen());
    }

    // The red mark, when the window has made one and shows it.
    bool MarkShown() const
    {
        for (wxWindow* child : dlg_->GetPanel()->GetChildren()) {
            auto* text = dynamic_cast<wxStaticText*>(child);
            if (text && text->GetLabel().Contains("Recording") && text->IsShown())
                return text->GetForegroundColour() == *wxRED;
        }
        return false;
    }
    bool MenuEnabled(int command) const { return dlg_->GetMenuBar()->IsEnabled(MenuId(command)); }
};

TEST_F(RecordingCommandsTest, RecordsAWavAndAMidiFileFromTheMenu)
{
    EXPECT_TRUE(MenuEnabled(kRecord));
    EXPECT_FALSE(MenuEnabled(kStopRecording));
    // Latin, CJK and emoji: the files come out under the name as chosen.
    const std::string name = "Étude 録音 🎹";
    prompter_.AnswerRecord(wxString::FromUTF8((dir_ / name).string()));
    Command(kRecord);
    ASSERT_TRUE(dlg_->IsRecording()) << (prompter_.messages.empty() ? "" : prompter_.messages[0].text);
    gui_test::PumpEvents(120);
    EXPECT_TRUE(dlg_->GetTitle().Contains(wxString::FromUTF8("Recording " + name))) << dlg_->GetTitle();
    EXPECT_TRUE(MarkShown());
    EXPECT_FALSE(MenuEnabled(kRecord));
    EXPECT_TRUE(MenuEnabled(kStopRecording));
    gui_test::SaveScreenshot(gui_test::CaptureWindow(dlg_), "main-window-recording");

    ASSERT_TRUE(engine().SendNote(1, 0, 60, 127));
    gui_test::PumpEvents(400);
    ASSERT_TRUE(engine().SendNote(0, 0, 60, 0));
    gui_test::PumpEvents(100);
    Command(kStopRecording);
    EXPECT_FALSE(dlg_->IsRecording());
    gui_test::PumpEvents(120);
    EXPECT_FALSE(dlg_->GetTitle().Contains("Recording")) << dlg_->GetTitle();
    EXPECT_FALSE(MarkShown());
    EXPECT_TRUE(MenuEnabled(kRecord));

    midisys::tWavContents wav;
    ASSERT_TRUE(midisys::ReadWavFile(dir_ / (name + ".wav"), wav));
    EXPECT_GE(wav.samples.size(), size_t{2 * 48000 / 5}); // the half second played, give or take
    int peak = 0;
    for (int16_t s : wav.samples)
        peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 1000) << "the note sounds in the WAV file";

    midisys::tMidiFileContents midi;
    ASSERT_TRUE(midisys::ReadMidiFile(dir_ / (name + ".mid"), midi));
    std::vector<std::vector<uint8_t>> notes;
    for (const auto& e : midi.events) {
        if (!e.bytes.empty() && (e.bytes[0] & 0xE0) == 0x80)
            notes.push_back(e.bytes);
    }
    const std::vector<std::vector<uint8_t>> expected{{0x90, 60, 127}, {0x80, 60, 0}};
    EXPECT_EQ(notes, expected);
}

TEST_F(RecordingCommandsTest, ClosingTheWindowWhileRecordingLeavesAWholeFile)
{
    prompter_.AnswerRecord(wxString((dir_ / "late.mid").string()));
    Command(kRecord);
    ASSERT_TRUE(dlg_->IsRecording());
    ASSERT_TRUE(engine().SendNote(1, 0, 64, 100));
    Close();
    midisys::tMidiFileContents midi;
    ASSERT_TRUE(midisys::ReadMidiFile((dir_ / "late.mid").string(), midi));
    bool noteOn = false;
    for (const auto& e : midi.events)
        noteOn = noteOn || e.bytes == std::vector<uint8_t>{0x90, 64, 100};
    EXPECT_TRUE(noteOn);
    EXPECT_FALSE(fs::exists(dir_ / "late.mid.wav"));
}

TEST_F(RecordingCommandsTest, AFileThatCannotBeWrittenIsSaidAndNothingRecords)
{
    prompter_.AnswerRecord(wxString((dir_ / "missing" / "take").string()));
    Command(kRecord);
    EXPECT_FALSE(dlg_->IsRecording());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_TRUE(prompter_.messages[0].text.Contains("Cannot record")) << prompter_.messages[0].text;
    EXPECT_TRUE(MenuEnabled(kRecord));
    // Cancelling asks and does nothing.
    Command(kRecord);
    EXPECT_EQ(prompter_.recordAsked, 2);
    EXPECT_FALSE(dlg_->IsRecording());
}

} // namespace
