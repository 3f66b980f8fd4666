// File > Record... and Stop Recording: what the output hears goes into a WAV
// file (played by a silent embedded synth of the recording's own, so any
// output device will do) and a MIDI file, both fed on the threads that play
// and written on the recording's own threads, never through the window.
// The window asks about every file the chosen name makes, never touches a
// file it did not create unless the user said to replace it, and shows a
// failure the moment the refresh sees it.

#include "app/RecordingCommands.h"

#include "app/FileNames.h"
#include "app/MelodeckDlg.h"
#include "app/MelodeckIds.h"
#include "app/Prompter.h"
#include "engine/KeyboardWorker.h"
#include "midi/MidiEventObserver.h"
#include "midi/RecordingFiles.h"

#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

using namespace melodeck_ids;

tRecordingPaths RecordingPathsFor(const std::filesystem::path& chosen)
{
    std::string ext = chosen.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav")
        return {chosen, {}};
    if (ext == ".mid" || ext == ".midi")
        return {{}, chosen};
    std::filesystem::path wav = chosen;
    std::filesystem::path midi = chosen;
    wav += ".wav";
    midi += ".mid";
    return {wav, midi};
}

void CMelodeckDlg::AppendRecordingCommands(wxMenu* file)
{
    file->Append(MenuId(kRecord), "&Record...");
    file->Append(MenuId(kStopRecording), "Stop Recording");
    file->Enable(MenuId(kStopRecording), false);
    Bind(wxEVT_MENU, &CMelodeckDlg::OnRecord, this, MenuId(kRecord));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnStopRecording, this, MenuId(kStopRecording));
}

bool CMelodeckDlg::IsRecording() const
{
    return recording_ != nullptr;
}

wxString CMelodeckDlg::WithRecordingMark(const wxString& title) const
{
    if (!recording_)
        return title;
    return title + (recordingFailed_ ? " - Recording FAILED " : " - Recording ") + recordingName_;
}

namespace {

// "a", "a and b".
wxString NamesOf(const std::vector<std::filesystem::path>& paths)
{
    wxString names;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (i > 0)
            names += i + 1 == paths.size() ? " and " : ", ";
        names += FromPath(paths[i].filename());
    }
    return names;
}

} // namespace

void CMelodeckDlg::OnRecord(wxCommandEvent&)
{
    if (recording_)
        return;
    wxString chosen;
    if (!prompter_->ChooseRecordPath(this, chosen))
        return;
    tRecordingPaths paths = RecordingPathsFor(ToPath(chosen));
    if (paths.wav.empty() && paths.midi.empty()) {
        ShowError(wxString::Format("Cannot record into %s.", chosen));
        return;
    }
    // Said before anything is touched: where no WAV file can be made, the
    // MIDI file is recorded alone, if the user wants it.
    if (!paths.wav.empty() && !midisys::tRecordingFiles::CanRenderWav()) {
        const wxString why =
            "No WAV file can be recorded here: it needs the embedded synth, and there is none "
            "(no General MIDI SoundFont is installed).";
        if (paths.midi.empty()) {
            ShowError(why + " Choose a name ending in .mid to record a MIDI file.");
            return;
        }
        if (!prompter_->AskYesNo(
                this, wxString::Format("%s\n\nRecord %s alone?", why, FromPath(paths.midi.filename())),
                "Record"))
            return;
        paths.wav.clear();
    }
    // One question naming every file of the take that exists already.
    std::vector<std::filesystem::path> written, existing;
    for (const auto& path : {paths.wav, paths.midi}) {
        if (path.empty())
            continue;
        written.push_back(path);
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error)))
            existing.push_back(path);
    }
    if (!existing.empty()) {
        const wxString question =
            wxString::Format("%s already exist%s.\nDo you want to replace %s?", NamesOf(existing),
                             existing.size() == 1 ? "s" : "", existing.size() == 1 ? "it" : "them");
        if (!prompter_->AskYesNo(this, question, "Confirm Record"))
            return;
    }
    auto files = std::make_unique<midisys::tRecordingFiles>();
    // Open removes only what it created itself when it fails.
    std::string problem = files->Open(paths.wav, paths.midi);
    if (problem.empty()) {
        problem = files->RenderWavFromEvents();
        if (!problem.empty())
            files->Discard();
    }
    if (!problem.empty()) {
        ShowError(wxString::Format("Cannot record: %s.", wxString::FromUTF8(problem)));
        return;
    }
    // The recording's synth and MIDI file start from what the output has
    // in force: instrument, volume, balance, pitch bend and the effect.
    files->Observe(nullptr);
    recording_ = std::move(files);
    recordingName_ = NamesOf(written);
    recordingFailed_ = false;
    ShowRecordingState();
}

void CMelodeckDlg::CheckRecording()
{
    if (!recording_ || recordingFailed_)
        return;
    const std::string failure = recording_->Failure();
    if (failure.empty())
        return;
    // Told once, at once; playing goes on, and Stop says what was kept.
    recordingFailed_ = true;
    ShowRecordingState();
    CallAfter([this, failure] {
        ShowError(wxString::Format("The recording failed, and stopped growing: %s.\n\nPlaying goes on; "
                                   "Stop Recording keeps what was recorded.",
                                   wxString::FromUTF8(failure)));
    });
}

void CMelodeckDlg::OnStopRecording(wxCommandEvent&)
{
    const std::string problem = StopRecording();
    if (!problem.empty())
        ShowError(wxString::Format("The recording is incomplete: %s.", wxString::FromUTF8(problem)));
}

std::string CMelodeckDlg::StopRecording()
{
    if (!recording_)
        return {};
    const std::string problem = recording_->Close();
    recording_.reset();
    recordingName_.clear();
    recordingFailed_ = false;
    ShowRecordingState();
    return problem;
}

void CMelodeckDlg::ShowRecordingState()
{
    const bool on = recording_ != nullptr;
    if (wxMenuBar* bar = GetMenuBar()) {
        bar->Enable(MenuId(kRecord), !on);
        bar->Enable(MenuId(kStopRecording), on);
    }
    if (on && !recordMark_ && panel_) {
        // In the free stretch of the bottom row, between Effect and Octave.
        const wxRect r = DialogRect(200, 181, 80, 8);
        recordMark_ = new wxStaticText(panel_, wxID_ANY, wxString::FromUTF8("\u25CF Recording"),
                                       r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
        recordMark_->SetForegroundColour(*wxRED);
    }
    if (recordMark_) {
        recordMark_->SetLabel(
            wxString::FromUTF8(recordingFailed_ ? "\u25CF Record failed" : "\u25CF Recording"));
        recordMark_->Show(on);
    }
    // The title follows with the next refresh.
}
