/*
 * Builds the device dialog in dialog units, fills its list from the output port's device table on
 * init, and stores the selection when data leaves the window, so GetSelectedIndex reads it after
 * OK.
 */
#include "ui/MidiDeviceDlg.h"

#include "midi/MidiOutput.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>

#include <string>

CMidiDeviceDlg::CMidiDeviceDlg(wxWindow* parent)
{
    CreateFromTemplate(parent, kResourceId, "Select MIDI Output Device", 191, 59);
    wxRect r = DialogRect(7, 9, 67, 8);
    new wxStaticText(this, wxID_ANY, "MIDI Output Device:", r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
    r = DialogRect(7, 21, 177, 93);
    // Only the width of the 93-unit template rectangle is used; the choice takes its own height.
    list_ = new wxChoice(this, kDeviceList, r.GetPosition(), wxSize(r.width, -1));
    r = DialogRect(80, 38, 50, 14);
    auto* ok = new wxButton(this, wxID_OK, "OK", r.GetPosition(), r.GetSize());
    ok->SetDefault();
    SetTemplateDefault(ok);
    r = DialogRect(134, 38, 50, 14);
    new wxButton(this, wxID_CANCEL, "Cancel", r.GetPosition(), r.GetSize());
    Bind(wxEVT_INIT_DIALOG, &CMidiDeviceDlg::OnInitDialog, this);
}

void CMidiDeviceDlg::OnInitDialog(wxInitDialogEvent& event)
{
    event.Skip();
    list_->Clear();
    // The count is asked again at every step: devices may come and go meanwhile.
    for (uint32_t id = 0; id < CMidiOutput::GetNumDevices(); ++id) {
        std::wstring name;
        // A device whose name lookup fails still gets a blank row, so the row index stays equal to
        // the device id.
        if (!CMidiOutput::GetDeviceName(id, name))
            name.clear();
        list_->Append(wxString(name));
    }
    selected_ = list_->IsEmpty() ? wxNOT_FOUND : 0;
    list_->SetSelection(selected_);
}

bool CMidiDeviceDlg::TransferDataFromWindow()
{
    // With nothing selected this stores wxNOT_FOUND, which is -1.
    selected_ = list_->GetSelection();
    return CTemplateDialog::TransferDataFromWindow();
}
