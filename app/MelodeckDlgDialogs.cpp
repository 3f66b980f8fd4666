#include "app/MelodeckDlg.h"

#include "app/FileNames.h"
#include "app/MelodeckIds.h"
#include "app/Prompter.h"
#include "app/RememberedPort.h"
#include "engine/KeyboardWorker.h"
#include "hi/ConnectionTransports.h"
#include "ui/AboutDlg.h"
#include "ui/CustomizeDlg.h"
#include "ui/DrumBeatDlg.h"
#include "ui/HelpFile.h"
#include "ui/MidiDeviceDlg.h"
#include "ui/TarvikDeviceDlg.h"

#include <wx/utils.h>

using namespace melodeck_ids;

// The menu commands that open the secondary dialogs. Each dialog is modal and
// lives on the stack of its command.
void CMelodeckDlg::BindDialogCommands()
{
    Bind(wxEVT_MENU, &CMelodeckDlg::OnKeyboardInput, this, MenuId(kKeyboardInput));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnMidiOutput, this, MenuId(kMidiOutput));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnInstruments, this, MenuId(kInstruments));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnMetronome, this, MenuId(kMetronome));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnHelpTopics, this, MenuId(kHelpTopics));
    Bind(wxEVT_MENU, &CMelodeckDlg::OnAbout, this, MenuId(kAbout));
}

void CMelodeckDlg::OnKeyboardInput(wxCommandEvent&)
{
    CTarvikDeviceDlg dlg(GetEngine().GetSnapshot().connectedDevice, this);
    if (dlg.ShowModal() != wxID_OK)
        return;
    // The worker tries it while the window goes on; without a worker nothing
    // would serve the request, and the choice is reported as not connected.
    startNames_.clear();
    BeginConnect(dlg.GetSelected(), tConnectOrigin::KeyboardInput);
}

void CMelodeckDlg::ReportKeyboardInputConnect(const std::wstring& chosen, bool connected,
                                              tOpenFailure openFailure)
{
    if (connected) {
        // The port start-up may try again; adapters are always tried.
        if (connection_names::IsSerialPortName(chosen)) {
            const std::filesystem::path file = remembered_port::FileBeside(GetDefaultSettingsPath());
            if (!file.empty() && !remembered_port::Write(file, chosen))
                ShowError(
                    wxString::Format("Melodeck is connected to %s but could not remember it for the next "
                                     "start: %s cannot be written. Check that its folder exists and that "
                                     "you may write to it.",
                                     wxString(chosen), FromPath(file)));
        }
        return;
    }
    wxString text = wxString::Format("Could not connect to %s.\r\n\r\nPlease select a valid Tarvik Melodeck.",
                                     wxString(chosen));
    if (const std::wstring advice = OpenFailureAdvice(openFailure, chosen); !advice.empty())
        text += "\r\n\r\n" + wxString(advice);
    prompter_->ShowMessage(this, text, "Warning", wxOK | wxICON_WARNING);
}

void CMelodeckDlg::OnMidiOutput(wxCommandEvent&)
{
    CMidiDeviceDlg dlg(this);
    if (dlg.ShowModal() != wxID_OK)
        return;
    // -1 (an empty list) is no id below the device count: the output closes
    // and nothing opens. The device opens off the window's thread; the title
    // says so meanwhile and names a failure, and an embedded synth that
    // cannot be heard says why.
    OpenOutput(static_cast<uint32_t>(dlg.GetSelectedIndex()));
}

void CMelodeckDlg::OnInstruments(wxCommandEvent&)
{
    CKeyboardEngine& engine = GetEngine();
    CCustomizeDlg dlg(engine.GetPresets(), this);
    if (dlg.ShowModal() != wxID_OK)
        return;
    engine.SetPresets(dlg.GetPresets());
    // Sends the selected preset's program once more.
    engine.SelectPreset(engine.GetPresetIndex());
}

void CMelodeckDlg::OnMetronome(wxCommandEvent&)
{
    // The dialog applies its changes to the port itself.
    CDrumBeatDlg dlg(GetEngine(), this);
    dlg.ShowModal();
}

void CMelodeckDlg::OnHelpTopics(wxCommandEvent&)
{
    help_file::ShowHelpTopics(this, help_file::ProgramPath());
}

void CMelodeckDlg::OnAbout(wxCommandEvent&)
{
    CKeyboardEngine& engine = GetEngine();
    CAboutDlg dlg(engine.IsConnected(), engine.GetFirmwareVersion(), this);
    dlg.ShowModal();
}
