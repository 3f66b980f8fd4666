/*
 * Builds the about box's controls at fixed dialog-unit positions when constructed, and keeps the
 * connection flag and firmware version until the init-dialog event. OnInitDialog then points the
 * update link at the product update page, rewrites the firmware line, and shows the newer-firmware
 * line only when it applies. The two static helpers hold the text and version rules, so they can
 * be called without a dialog.
 */
#include "ui/AboutDlg.h"

#include "ui/HelpFile.h"
#include "ui/HyperLinkCtrl.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include <cfloat>

CAboutDlg::CAboutDlg(bool connected, float firmwareVersion, wxWindow* parent)
    : connected_(connected ? 1 : 0), firmwareVersion_(firmwareVersion)
{
    CreateFromTemplate(parent, kResourceId, "About Norv Melodeck", 235, 75);
    auto text = [this](int id, const wxString& label, wxRect r) {
        return new wxStaticText(this, id, label, r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
    };

    // The program icon, as the main window carries it.
    const wxWindow* top =
        parent ? wxGetTopLevelParent(parent) : (wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
    // With no such window, or a window whose icon is not valid, the dialog simply shows no icon.
    if (const auto* frame = dynamic_cast<const wxTopLevelWindow*>(top); frame && frame->GetIcon().IsOk()) {
        const wxRect r = DialogRect(11, 17, 20, 20);
        new wxStaticBitmap(this, wxID_ANY, frame->GetIcon(), r.GetPosition(), r.GetSize());
    }
    text(wxID_ANY, "Norv Melodeck Version 2.00", DialogRect(40, 10, 132, 8));
    text(wxID_ANY, "Copyright (C) 2026 Norv", DialogRect(40, 18, 119, 8));
    wxRect r = DialogRect(178, 7, 50, 16);
    auto* ok = new wxButton(this, wxID_OK, "OK", r.GetPosition(), r.GetSize());
    ok->SetDefault();
    SetTemplateDefault(ok);
    firmware_ = text(kFirmwareText, "Melodeck Firmware Version: 1.10", DialogRect(40, 35, 188, 8));
    newer_ = text(kNewerFirmwareText, "(A newer firmware version is available)", DialogRect(40, 43, 188, 8));
    newer_->Hide();
    link_ = new CHyperLinkCtrl(this, kUpdateLink, "Update", DialogRect(40, 60, 188, 8).GetPosition());

    Bind(wxEVT_INIT_DIALOG, &CAboutDlg::OnInitDialog, this);
}

wxString CAboutDlg::FirmwareText(bool connected, float firmwareVersion)
{
    if (!connected)
        return "Melodeck Firmware Version: <Not Connected>";
    // Two decimals are shown, so 1.1f prints as 1.10 and 2.0f as 2.00.
    return wxString::Format("Melodeck Firmware Version: %.2f", static_cast<double>(firmwareVersion));
}

bool CAboutDlg::IsNewerFirmwareAvailable(bool connected, float firmwareVersion)
{
    // The epsilon keeps 1.1f, stored as about 1.10000002, from counting as older, since 1.10000002
    // plus 1.2e-7 is not below 1.1. By contrast, 1.0f gives 1.00000012, which is below 1.1, so the
    // newer line shows.
    return connected && static_cast<double>(firmwareVersion) + FLT_EPSILON < 1.1;
}

void CAboutDlg::OnInitDialog(wxInitDialogEvent& event)
{
    // Skipped so that the base dialog's own init handling still runs.
    event.Skip();
    link_->SetURL(link_targets::ProductUpdatePage());
    firmware_->SetLabel(FirmwareText(connected_ != 0, firmwareVersion_));
    newer_->Show(IsNewerFirmwareAvailable(connected_ != 0, firmwareVersion_));
}
