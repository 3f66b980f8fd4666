// File > Record... and Stop Recording: what the output hears goes into a WAV
// file (played by a silent embedded synth of the recording's own, so any
// output device will do) and a MIDI file, both fed on the threads that play,
// never through the window.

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
    return title + " - Recording " + recordingName_;
}

void CMelodeckDlg::OnRecord(wxCommandEvent&)
{
    if (recording_)
        return;
    wxString chosen;
    if (!prompter_->ChooseRecordPath(this, chosen))
        return;
    const tRecordingPaths paths = RecordingPathsFor(ToPath(chosen));
    if (paths.wav.empty() && paths.midi.empty()) {
        ShowError(wxString::Format("Cannot record into %s.", chosen));
        return;
    }
    auto files = std::make_unique<midisys::tRecordingFiles>();
    std::string problem = files->Open(paths.wav, paths.midi);
    if (problem.empty())
        problem = files->RenderWavFromEvents();
    if (!problem.empty()) {
        files->Close();
        // Nothing was recorded: no empty file stays behind.
        std::error_code ignored;
        for (const auto& path : {paths.wav, paths.midi}) {
            if (!path.empty())
                std::filesystem::remove(path, ignored);
        }
        ShowError(wxString::Format("Cannot record: %s.", wxString::FromUTF8(problem)));
        return;
    }
    midisys::SetEventObserver(files->Observer(nullptr));
    recording_ = std::move(files);
    recordingName_ = FromPath(ToPath(chosen).filename());
    // The instrument now playing, so that the recording starts with it.
    if (!workerAbandoned_)
        worker_->engine.SelectPreset(worker_->engine.GetPresetIndex());
    ShowRecordingState();
}

void CMelodeckDlg::OnStopRecording(wxCommandEvent&)
{
    const std::string problem = StopRecording();
    if (!problem.empty())
        ShowError(wxString::Format("The recording may be incomplete: %s.", wxString::FromUTF8(problem)));
}

std::string CMelodeckDlg::StopRecording()
{
    if (!recording_)
        return {};
    midisys::SetEventObserver(nullptr);
    const std::string problem = recording_->Close();
    recording_.reset();
    recordingName_.clear();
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
    if (recordMark_)
        recordMark_->Show(on);
    // The title follows with the next refresh.
}
