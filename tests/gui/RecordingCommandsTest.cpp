// File > Record... and Stop Recording in the main window: the files a name
// makes, the window's marks while recording, whole files after a stop or a
// close, and a clear error for a file that cannot be written.

#include "app/RecordingCommands.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckIds.h"
#include "engine/KeyboardEngine.h"
#include "midi/MidiFile.h"
#include "midi/RecordingFiles.h"
#include "midi/WavFile.h"
#include "sys/FaultyRecordFile.h"

#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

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

std::string Bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void PutBytes(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// The dialog proposes "Recording", which makes Recording.wav and
// Recording.mid: taking it a second time asks about those very files, and
// No keeps the first take as it was.
TEST_F(RecordingCommandsTest, RecordingTheDefaultNameTwiceAsksAndKeepsTheFirstTake)
{
    const fs::path name = dir_ / "Recording";
    prompter_.AnswerRecord(wxString::FromUTF8(name.string()));
    Command(kRecord);
    ASSERT_TRUE(dlg_->IsRecording());
    EXPECT_TRUE(prompter_.questions.empty()) << "nothing there yet: nothing to ask";
    gui_test::PumpEvents(120);
    EXPECT_TRUE(dlg_->GetTitle().Contains("Recording Recording.wav and Recording.mid")) << dlg_->GetTitle();
    ASSERT_TRUE(engine().SendNote(1, 0, 60, 127));
    gui_test::PumpEvents(300);
    Command(kStopRecording);
    const std::string firstWav = Bytes(dir_ / "Recording.wav");
    const std::string firstMid = Bytes(dir_ / "Recording.mid");
    ASSERT_GT(firstWav.size(), 44u);
    ASSERT_GT(firstMid.size(), 22u);

    // Again, and No.
    prompter_.AnswerRecord(wxString::FromUTF8(name.string()));
    prompter_.AnswerQuestion(false);
    Command(kRecord);
    EXPECT_FALSE(dlg_->IsRecording());
    ASSERT_EQ(prompter_.questions.size(), 1u);
    EXPECT_TRUE(prompter_.questions[0].text.Contains("Recording.wav and Recording.mid already exist"))
        << prompter_.questions[0].text;
    EXPECT_EQ(Bytes(dir_ / "Recording.wav"), firstWav);
    EXPECT_EQ(Bytes(dir_ / "Recording.mid"), firstMid);

    // Only one of them there: the question names that one.
    fs::remove(dir_ / "Recording.mid");
    prompter_.AnswerRecord(wxString::FromUTF8(name.string()));
    prompter_.AnswerQuestion(false);
    Command(kRecord);
    ASSERT_EQ(prompter_.questions.size(), 2u);
    EXPECT_TRUE(prompter_.questions[1].text.StartsWith("Recording.wav already exists"))
        << prompter_.questions[1].text;
    EXPECT_FALSE(fs::exists(dir_ / "Recording.mid")) << "No touches nothing";

    // Yes replaces.
    prompter_.AnswerRecord(wxString::FromUTF8(name.string()));
    prompter_.AnswerQuestion(true);
    Command(kRecord);
    ASSERT_TRUE(dlg_->IsRecording());
    gui_test::PumpEvents(100);
    Command(kStopRecording);
    midisys::tWavContents wav;
    EXPECT_TRUE(midisys::ReadWavFile(dir_ / "Recording.wav", wav));
    EXPECT_NE(Bytes(dir_ / "Recording.wav"), firstWav);
    EXPECT_TRUE(prompter_.messages.empty()) << prompter_.messages[0].text;
}

// A read-only take.wav beside the user's older take.mid: the recording
// cannot start, and neither file loses a byte.
TEST_F(RecordingCommandsTest, AReadOnlyTargetDeletesNothing)
{
    const fs::path wav = dir_ / "take.wav", mid = dir_ / "take.mid";
    PutBytes(wav, "an older take.wav, read-only");
    PutBytes(mid, "the user's older take.mid");
    fs::permissions(wav, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root may write a read-only file: the file layer refuses it as the
    // system does for everyone else.
    sys::tFileFault readOnly;
    readOnly.failOpen = true;
    readOnly.error = EACCES;
    sys::ScopedRecordFileOpener opener(
        sys::FaultyRecordFileOpener(readOnly, nullptr, [&](const fs::path& p) { return p == wav; }));
    prompter_.AnswerRecord(wxString::FromUTF8((dir_ / "take").string()));
    prompter_.AnswerQuestion(true); // replace them: yes
    Command(kRecord);
    EXPECT_FALSE(dlg_->IsRecording());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_TRUE(prompter_.messages[0].text.Contains("cannot write")) << prompter_.messages[0].text;
    EXPECT_TRUE(prompter_.messages[0].text.Contains("take.wav")) << prompter_.messages[0].text;
    EXPECT_EQ(Bytes(wav), "an older take.wav, read-only");
    EXPECT_EQ(Bytes(mid), "the user's older take.mid");
    fs::permissions(wav, fs::perms::owner_all);
}

// The disk fills up while recording: the window says so at once (title,
// mark, message), playing goes on, and Stop says what was kept.
TEST_F(RecordingCommandsTest, AFullDiskIsShownAtOnceAndStopSaysWhatWasKept)
{
    sys::tFileFault full;
    full.atByte = 44 + 48000 * 4 / 2; // half a second of audio; the MIDI file at its first flush
    full.error = ENOSPC;
    sys::ScopedRecordFileOpener opener(sys::FaultyRecordFileOpener(full));
    prompter_.AnswerRecord(wxString::FromUTF8((dir_ / "take").string()));
    Command(kRecord);
    ASSERT_TRUE(dlg_->IsRecording());
    for (int i = 0; i < 40 && !dlg_->GetTitle().Contains("FAILED"); ++i) {
        ASSERT_TRUE(engine().SendNote(1, 0, uint8_t(60 + i % 12), 100));
        gui_test::PumpEvents(50);
        ASSERT_TRUE(engine().SendNote(0, 0, uint8_t(60 + i % 12), 0));
    }
    gui_test::PumpEvents(100);
    EXPECT_TRUE(dlg_->GetTitle().Contains("Recording FAILED take.wav")) << dlg_->GetTitle();
    EXPECT_TRUE(dlg_->IsRecording()) << "the take stays open until Stop";
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_TRUE(prompter_.messages[0].text.Contains("the disk is full")) << prompter_.messages[0].text;
    EXPECT_TRUE(prompter_.messages[0].text.Contains("Playing goes on")) << prompter_.messages[0].text;
    gui_test::SaveScreenshot(gui_test::CaptureWindow(dlg_), "main-window-recording-failed");
    EXPECT_TRUE(engine().SendNote(1, 0, 64, 100)) << "playing goes on";
    gui_test::PumpEvents(100);
    Command(kStopRecording);
    ASSERT_EQ(prompter_.messages.size(), 2u);
    const wxString stop = prompter_.messages[1].text;
    EXPECT_TRUE(stop.Contains("take.wav: kept 0:00 of 0:0")) << stop;
    EXPECT_TRUE(stop.Contains("the disk is full")) << stop;
    std::printf("window at Stop: %s\n", stop.utf8_str().data());
    std::printf("window when it failed: %s | %s\n", prompter_.messages[0].text.utf8_str().data(),
                dlg_->GetTitle().utf8_str().data());
    midisys::tWavContents wav;
    ASSERT_TRUE(midisys::ReadWavFile(dir_ / "take.wav", wav));
    EXPECT_EQ(wav.samples.size(), size_t{48000}) << "half a second kept whole";
    midisys::tMidiFileContents midi;
    EXPECT_TRUE(midisys::ReadMidiFile(dir_ / "take.mid", midi));
}

// Where no WAV file can be made (no SoundFont), the window says
// so before it touches anything and records the MIDI file alone, if asked.
TEST_F(RecordingCommandsTest, WithoutASynthItSaysSoFirstAndRecordsTheMidiFileAlone)
{
    midisys::tRecordingFiles::ScopedWavRendering noSynth(false);
    const fs::path wav = dir_ / "take.wav", mid = dir_ / "take.mid";
    PutBytes(wav, "an older take.wav");

    // A WAV file alone: nothing to record.
    prompter_.AnswerRecord(wxString::FromUTF8(wav.string()));
    Command(kRecord);
    EXPECT_FALSE(dlg_->IsRecording());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_TRUE(prompter_.messages[0].text.Contains("No WAV file can be recorded here"))
        << prompter_.messages[0].text;
    EXPECT_TRUE(prompter_.questions.empty());

    // Both: asked first, and No touches nothing.
    prompter_.AnswerRecord(wxString::FromUTF8((dir_ / "take").string()));
    prompter_.AnswerQuestion(false);
    Command(kRecord);
    EXPECT_FALSE(dlg_->IsRecording());
    ASSERT_EQ(prompter_.questions.size(), 1u);
    EXPECT_TRUE(prompter_.questions[0].text.Contains("Record take.mid alone?"))
        << prompter_.questions[0].text;
    EXPECT_FALSE(fs::exists(mid));

    // Yes: the MIDI file alone; the older take.wav is not even asked about.
    prompter_.AnswerRecord(wxString::FromUTF8((dir_ / "take").string()));
    prompter_.AnswerQuestion(true);
    Command(kRecord);
    ASSERT_TRUE(dlg_->IsRecording());
    EXPECT_EQ(prompter_.questions.size(), 2u) << "nothing to replace";
    ASSERT_TRUE(engine().SendNote(1, 0, 62, 90));
    gui_test::PumpEvents(100);
    Command(kStopRecording);
    EXPECT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(Bytes(wav), "an older take.wav");
    midisys::tMidiFileContents midi;
    ASSERT_TRUE(midisys::ReadMidiFile(mid, midi));
    bool note = false;
    for (const auto& e : midi.events)
        note = note || e.bytes == std::vector<uint8_t>{0x90, 62, 90};
    EXPECT_TRUE(note);
}

} // namespace
