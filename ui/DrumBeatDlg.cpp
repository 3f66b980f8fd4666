/*
 * Edits the metronome settings held by a CMidiOutput port. On the init-dialog event, the port's
 * current settings are read into the saved fields and into the controls. Any edit enables Apply,
 * and both Apply and OK send the controls to the port through ApplySettings, while Cancel sends
 * the saved fields back. The two lists hold the percussion keys from kFirstPercussionKey upward,
 * so a list index plus kFirstPercussionKey is the note. The toggle buttons act as one radio group
 * whose position is the time signature.
 */
#include "ui/DrumBeatDlg.h"

#include "midi/MidiOutput.h"
#include "settings/MidiNames.h"
#include "ui/DialogIcons.h"
#include "ui/IconButton.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/msgdlg.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/tglbtn.h>

namespace {

// The highest valid list index, one less than the number of percussion entries.
constexpr int kLastIndex = static_cast<int>(kPercussionCount) - 1;
constexpr int kDefaultTimeSignature = 3; // four beats
// These are list indices, not note numbers; the note sent is the index plus kFirstPercussionKey.
constexpr int kDefaultDownbeatIndex = 41;
constexpr int kDefaultUpbeatIndex = 42;
// Half of the slider's 0..127 range.
constexpr int kDefaultVelocity = 64;

} // namespace

CDrumBeatDlg::CDrumBeatDlg(CMidiOutput& port, wxWindow* parent) : port_(port)
{
    CreateFromTemplate(parent, kResourceId, "Customize Metronome", 227, 161);
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CDrumBeatDlg::OnInitDialog, this);
    // One handler serves every beat button, telling them apart by id.
    Bind(wxEVT_TOGGLEBUTTON, &CDrumBeatDlg::OnBeatRadio, this, kFirstBeatRadio,
         kFirstBeatRadio + kBeatRadioCount - 1);
    Bind(wxEVT_CHOICE, &CDrumBeatDlg::OnListChanged, this, kDownbeatList, kUpbeatList);
    Bind(wxEVT_SCROLL_THUMBRELEASE, &CDrumBeatDlg::OnVolumeScroll, this, kVolume);
    // Both events are bound so that mouse drags and keyboard steps each enable Apply.
    Bind(wxEVT_SCROLL_CHANGED, &CDrumBeatDlg::OnVolumeScroll, this, kVolume);
    Bind(wxEVT_BUTTON, &CDrumBeatDlg::OnPlayDownbeat, this, kPlayDownbeat);
    Bind(wxEVT_BUTTON, &CDrumBeatDlg::OnPlayUpbeat, this, kPlayUpbeat);
    Bind(wxEVT_BUTTON, &CDrumBeatDlg::OnDefault, this, kDefault);
    Bind(wxEVT_BUTTON, &CDrumBeatDlg::OnApply, this, kApply);
    Bind(wxEVT_BUTTON, &CDrumBeatDlg::OnOK, this, wxID_OK);
    Bind(wxEVT_BUTTON, &CDrumBeatDlg::OnCancel, this, wxID_CANCEL);
}

void CDrumBeatDlg::CreateControls()
{
    auto box = [this](const wxString& text, wxRect r) {
        new wxStaticBox(this, wxID_ANY, text, r.GetPosition(), r.GetSize());
    };
    auto rightLabel = [this](const wxString& text, wxRect r) {
        new wxStaticText(this, wxID_ANY, text, r.GetPosition(), r.GetSize(),
                         wxST_NO_AUTORESIZE | wxALIGN_RIGHT);
    };
    auto button = [this](int id, const wxString& text, wxRect r) {
        return new wxButton(this, id, text, r.GetPosition(), r.GetSize());
    };

    // Group boxes first, so the controls inside them stack above them.
    box("Time Signature", DialogRect(7, 7, 213, 43));
    box("Note Selection", DialogRect(7, 51, 213, 49));
    box("Volume", DialogRect(7, 102, 213, 34));

    for (int i = 0; i < kBeatRadioCount; ++i) {
        // The beat buttons are 25-unit squares placed 30 units apart along one row.
        const wxRect r = DialogRect(76 + 30 * i, 18, 25, 25);
        beats_[i] = new wxToggleButton(this, kFirstBeatRadio + i, wxEmptyString, r.GetPosition(), r.GetSize(),
                                       wxBU_EXACTFIT);
    }

    rightLabel("Downbeat Note:", DialogRect(20, 65, 54, 8));
    // The template height includes the open list; the closed box takes the toolkit's own height.
    wxRect r = DialogRect(78, 63, 111, 174);
    downbeat_ = new wxChoice(this, kDownbeatList, r.GetPosition(), wxSize(r.width, -1));
    auto iconButton = [this](int id, wxRect r) {
        return new CIconButton(this, id, r.GetPosition(), r.GetSize());
    };
    playDownbeat_ = iconButton(kPlayDownbeat, DialogRect(192, 62, 14, 14));
    // Enter therefore auditions the downbeat rather than pressing OK.
    playDownbeat_->SetDefault();
    SetTemplateDefault(playDownbeat_);

    rightLabel("Upbeat Note:", DialogRect(30, 81, 44, 8));
    r = DialogRect(78, 79, 111, 174);
    upbeat_ = new wxChoice(this, kUpbeatList, r.GetPosition(), wxSize(r.width, -1));
    playUpbeat_ = iconButton(kPlayUpbeat, DialogRect(192, 78, 14, 14));

    r = DialogRect(72, 113, 123, 15);
    volume_ = new wxSlider(this, kVolume, 0, 0, 127, r.GetPosition(), r.GetSize(), wxSL_HORIZONTAL);
    // A toolkit whose trackbar needs more height than the template gives
    // keeps the template's centre line rather than drawing nothing.
    if (const int need = volume_->GetBestSize().y; need > r.height)
        volume_->SetSize(r.x, r.y + (r.height - need) / 2, r.width, need);

    button(kDefault, "Default", DialogRect(7, 140, 50, 14));
    apply_ = button(kApply, "Apply", DialogRect(61, 140, 50, 14));
    // Apply starts disabled; each edit enables it, and OnApply disables it again.
    apply_->Disable();
    button(wxID_OK, "OK", DialogRect(116, 140, 50, 14));
    button(wxID_CANCEL, "Cancel", DialogRect(170, 140, 50, 14));
}

wxToggleButton* CDrumBeatDlg::GetBeatRadio(int beats) const
{
    return beats >= 1 && beats <= kBeatRadioCount ? beats_[beats - 1] : nullptr;
}

void CDrumBeatDlg::OnInitDialog(wxInitDialogEvent&)
{
    const wxBitmap play = dialog_icons::Load(dialog_icons::kPlay);
    playDownbeat_->SetBitmap(play);
    playUpbeat_->SetBitmap(play);
    for (int i = 0; i < kBeatRadioCount; ++i)
        beats_[i]->SetBitmap(dialog_icons::Load(dialog_icons::kOneBeat + i));

    // The saved fields are what Cancel restores.
    port_.GetMetronomeSettings(savedTimeSignature_, savedDownbeat_, savedUpbeat_, savedVelocity_);
    // A time signature outside 0..3 selects no radio.
    SelectBeatRadio(savedTimeSignature_ < kBeatRadioCount ? static_cast<int>(savedTimeSignature_) : -1);

    downbeat_->Clear();
    upbeat_->Clear();
    // Both lists get every key in ascending order, so an index is always the key minus
    // kFirstPercussionKey.
    for (int key = kFirstPercussionKey; key <= kLastPercussionKey; ++key) {
        std::wstring name;
        GetPercussionName(static_cast<uint8_t>(key), name);
        downbeat_->Append(wxString(name));
        upbeat_->Append(wxString(name));
    }
    downbeatIndex_ = savedDownbeat_ - kFirstPercussionKey;
    upbeatIndex_ = savedUpbeat_ - kFirstPercussionKey;
    volume_->SetRange(0, 127);
    volume_->SetValue(savedVelocity_);
    // This calls this class's override, which selects the list entries from the two indices.
    TransferDataToWindow();
    // Runs after the radio is set, since it reads the first beat button.
    EnableUpbeat();
}

bool CDrumBeatDlg::TransferDataToWindow()
{
    // An index outside the list (a stored note outside 35..81) leaves the
    // list without a selection.
    auto select = [](wxChoice* list, int index) {
        list->SetSelection(index >= 0 && index < static_cast<int>(list->GetCount()) ? index : wxNOT_FOUND);
    };
    select(downbeat_, downbeatIndex_);
    select(upbeat_, upbeatIndex_);
    // The base transfer still runs after the lists are selected.
    return CTemplateDialog::TransferDataToWindow();
}

bool CDrumBeatDlg::TransferDataFromWindow()
{
    // The downbeat list is checked first, so when it fails, upbeatIndex_ keeps its old value.
    for (const wxChoice* list : {downbeat_, upbeat_}) {
        const int index = list->GetSelection();
        if (index < 0 || index > kLastIndex) {
            // The placeholders are replaced, giving "Enter an integer between 0 and" followed by
            // kLastIndex.
            wxString text = "Enter an integer between %1 and %2.";
            text.Replace("%1", "0");
            text.Replace("%2", wxString::Format("%d", kLastIndex));
            wxMessageBox(text, wxTheApp ? wxTheApp->GetAppDisplayName() : wxString(),
                         wxOK | wxICON_EXCLAMATION, this);
            // Returning false keeps the dialog open when OK's default handling calls this.
            return false;
        }
        (list == downbeat_ ? downbeatIndex_ : upbeatIndex_) = index;
    }
    return CTemplateDialog::TransferDataFromWindow();
}

void CDrumBeatDlg::SelectBeatRadio(int index)
{
    for (int i = 0; i < kBeatRadioCount; ++i)
        beats_[i]->SetValue(i == index);
}

int CDrumBeatDlg::SelectedBeatRadio() const
{
    for (int i = 0; i < kBeatRadioCount; ++i)
        if (beats_[i]->GetValue())
            return i;
    return -1;
}

void CDrumBeatDlg::EnableUpbeat()
{
    // One beat per bar has no upbeat.
    const bool enable = !beats_[0]->GetValue();
    upbeat_->Enable(enable);
    playUpbeat_->Enable(enable);
}

void CDrumBeatDlg::ApplySettings()
{
    const int down = downbeat_->GetSelection();
    const int up = upbeat_->GetSelection();
    // With either list unselected, nothing is sent, even when the upbeat list is disabled.
    if (down < 0 || up < 0)
        return;
    const int radio = SelectedBeatRadio();
    // With no beat button down, a time signature of 0 is sent.
    const uint32_t timeSignature = radio < 0 ? 0 : static_cast<uint32_t>(radio);
    // The slider stays within 0..127, so the value fits a byte.
    const auto velocity = static_cast<uint8_t>(volume_->GetValue() & 0xFF);
    port_.SetMetronomeSettings(timeSignature, static_cast<uint8_t>(down + kFirstPercussionKey),
                               static_cast<uint8_t>(up + kFirstPercussionKey), velocity);
}

void CDrumBeatDlg::PlayNote(const wxChoice* list)
{
    const int index = list->GetSelection();
    if (index < 0)
        return;
    // A single note on, no note off: percussion sounds die away by themselves.
    port_.SendNote(1, kPercussionChannel, static_cast<uint8_t>(index + kFirstPercussionKey),
                   static_cast<uint8_t>(volume_->GetValue() & 0xFF));
}

void CDrumBeatDlg::OnBeatRadio(wxCommandEvent& event)
{
    // Push-like radios: the clicked one stays down, the others come up.
    SelectBeatRadio(event.GetId() - kFirstBeatRadio);
    EnableUpbeat();
    // Apply is enabled even when the already selected button is clicked again.
    apply_->Enable();
}

void CDrumBeatDlg::OnListChanged(wxCommandEvent&)
{
    apply_->Enable();
}

void CDrumBeatDlg::OnVolumeScroll(wxScrollEvent& event)
{
    // Only a released thumb or the end of a keyboard step counts as a change.
    apply_->Enable();
    // Skipped so that default scroll processing continues.
    event.Skip();
}

void CDrumBeatDlg::OnPlayDownbeat(wxCommandEvent&)
{
    PlayNote(downbeat_);
}

void CDrumBeatDlg::OnPlayUpbeat(wxCommandEvent&)
{
    PlayNote(upbeat_);
}

void CDrumBeatDlg::OnDefault(wxCommandEvent&)
{
    // The message for a list without a selection is shown, and the defaults
    // are set all the same.
    TransferDataFromWindow();
    // Value 3 is the fourth beat button, which means four beats per bar.
    SelectBeatRadio(kDefaultTimeSignature);
    downbeatIndex_ = kDefaultDownbeatIndex;
    upbeatIndex_ = kDefaultUpbeatIndex;
    volume_->SetValue(kDefaultVelocity);
    TransferDataToWindow();
    EnableUpbeat();
    // The defaults reach the port only through Apply or OK.
    apply_->Enable();
}

void CDrumBeatDlg::OnApply(wxCommandEvent&)
{
    ApplySettings();
    // The port's settings are read back, so a later Cancel restores what was applied rather than
    // what the dialog opened with.
    port_.GetMetronomeSettings(savedTimeSignature_, savedDownbeat_, savedUpbeat_, savedVelocity_);
    apply_->Disable();
}

void CDrumBeatDlg::OnOK(wxCommandEvent& event)
{
    // Settings are sent before validation; ApplySettings sends nothing in the very case, an
    // unselected list, that validation then rejects.
    ApplySettings();
    event.Skip(); // validation, data exchange and closing
}

void CDrumBeatDlg::OnCancel(wxCommandEvent& event)
{
    // A no-op for the settings unless Apply ran, but a playing metronome
    // restarts its bar.
    port_.SetMetronomeSettings(savedTimeSignature_, savedDownbeat_, savedUpbeat_, savedVelocity_);
    event.Skip();
}
