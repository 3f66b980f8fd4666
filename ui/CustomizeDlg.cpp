/*
 * Shows one drop-down per preset over a working copy of the presets. On the init-dialog event,
 * every list is filled with the same numbered program names and set to its preset's program.
 * Default overwrites the working copy with kDefaultPresets and reselects, and OK copies each
 * list's selection back into the copy before the dialog closes. An entry's position in a list
 * equals its program number, which both the selection and the read-back rely on.
 */
#include "ui/CustomizeDlg.h"

#include "settings/MidiNames.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>

CCustomizeDlg::CCustomizeDlg(const Presets& presets, wxWindow* parent) : presets_(presets)
{
    CreateFromTemplate(parent, kResourceId, "Customize Instrument Presets", 223, 220);
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CCustomizeDlg::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CCustomizeDlg::OnDefault, this, kDefault);
    Bind(wxEVT_BUTTON, &CCustomizeDlg::OnOK, this, wxID_OK);
}

void CCustomizeDlg::CreateControls()
{
    for (size_t i = 0; i < kPresetCount; ++i) {
        const int k = static_cast<int>(i) + 1;
        // Two-digit preset numbers get a wider label: "Preset 10:" needs 34 units, while "Preset
        // 9:" fits in 30.
        wxRect r = DialogRect(7, 9 + 16 * (k - 1), k < 10 ? 30 : 34, 8);
        new wxStaticText(this, wxID_ANY, wxString::Format("Preset %d:", k), r.GetPosition(), r.GetSize(),
                         wxST_NO_AUTORESIZE);
        // A drop-down list's height in the template includes the open list;
        // the closed box takes the toolkit's own height.
        r = DialogRect(46, 7 + 16 * (k - 1), 170, 287);
        // List ids run from kFirstList in preset order, so preset 1 is kFirstList and preset 12 is
        // kFirstList + 11.
        lists_[i] = new wxChoice(this, kFirstList + k - 1, r.GetPosition(), wxSize(r.width, -1));
    }
    wxRect r = DialogRect(45, 199, 50, 14);
    new wxButton(this, kDefault, "Default", r.GetPosition(), r.GetSize());
    r = DialogRect(112, 199, 50, 14);
    auto* ok = new wxButton(this, wxID_OK, "OK", r.GetPosition(), r.GetSize());
    ok->SetDefault();
    SetTemplateDefault(ok);
    r = DialogRect(166, 199, 50, 14);
    new wxButton(this, wxID_CANCEL, "Cancel", r.GetPosition(), r.GetSize());
}

void CCustomizeDlg::OnInitDialog(wxInitDialogEvent& event)
{
    event.Skip();
    FillPresetLists();
}

void CCustomizeDlg::FillPresetLists()
{
    wxArrayString entries;
    for (size_t program = 0; program < kProgramCount; ++program) {
        std::wstring name;
        GetProgramName(0, static_cast<uint8_t>(program), name);
        // Entries go in program order, so entry 5 is program 5, shown as "5 - " followed by its
        // name.
        entries.Add(wxString::Format("%d - %s", static_cast<int>(program), wxString(name)));
    }
    for (wxChoice* list : lists_) {
        if (!list)
            continue;
        // Cleared first, so a second init does not append the names twice.
        list->Clear();
        list->Append(entries);
    }
    SelectPresets();
}

void CCustomizeDlg::SelectPresets()
{
    for (size_t i = 0; i < kPresetCount; ++i) {
        if (!lists_[i])
            continue;
        // A stored program above 127 has no entry: the list shows no selection.
        const int index = presets_[i] < lists_[i]->GetCount() ? presets_[i] : wxNOT_FOUND;
        lists_[i]->SetSelection(index);
    }
}

void CCustomizeDlg::OnDefault(wxCommandEvent&)
{
    // The working copy itself is replaced, not only the lists' selections.
    presets_ = kDefaultPresets;
    SelectPresets();
}

void CCustomizeDlg::OnOK(wxCommandEvent& event)
{
    for (size_t i = 0; i < kPresetCount; ++i)
        if (lists_[i])
            presets_[i] = static_cast<uint8_t>(lists_[i]->GetSelection() & 0xFF);
    event.Skip(); // the dialog's own OK handling closes it
}
