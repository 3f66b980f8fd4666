#include "app/Prompter.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

const wxString kSettingsFileFilter = "Melodeck Settings (*.set)|*.set|All Files (*.*)|*.*";

wxString WithDefaultExtension(const wxString& path)
{
    if (path.empty() || wxFileName(path).HasExt())
        return path;
    return path + ".set";
}

bool CDialogPrompter::ChooseOpenPath(wxWindow* parent, wxString& path)
{
    wxFileDialog dialog(parent, "Open", wxEmptyString, wxEmptyString, kSettingsFileFilter,
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath();
    return true;
}

bool CDialogPrompter::ChooseSavePath(wxWindow* parent, wxString& path)
{
    wxFileDialog dialog(parent, "Save As", wxEmptyString, "Presets", kSettingsFileFilter,
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    const wxString chosen = dialog.GetPath();
    path = WithDefaultExtension(chosen);
    // The dialog asked about the name as typed; the extension added here may
    // name another file that exists, so ask about that one too.
    if (path != chosen && wxFileExists(path)) {
        const wxString question = wxString::Format("%s already exists.\nDo you want to replace it?",
                                                   wxFileName(path).GetFullName());
        if (wxMessageBox(question, "Confirm Save As", wxYES_NO | wxICON_WARNING, parent) != wxYES)
            return false;
    }
    return true;
}

bool CDialogPrompter::ChooseRecordPath(wxWindow* parent, wxString& path)
{
    // No overwrite prompt here: it would ask about "Recording" while
    // "Recording.wav" and "Recording.mid" are written. The window asks about
    // the files themselves.
    wxFileDialog dialog(
        parent, "Record", wxEmptyString, "Recording",
        "WAV and MIDI: NAME.wav and NAME.mid|*|WAV Audio (*.wav)|*.wav|MIDI File (*.mid)|*.mid", wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath();
    return true;
}

bool CDialogPrompter::AskYesNo(wxWindow* parent, const wxString& text, const wxString& caption)
{
    return wxMessageBox(text, caption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, parent) == wxYES;
}

void CDialogPrompter::ShowMessage(wxWindow* parent, const wxString& text, const wxString& caption, long style)
{
    wxMessageBox(text, caption, style, parent);
}
