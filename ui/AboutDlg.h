#pragma once

#include "ui/DialogTemplate.h"

class CHyperLinkCtrl;
class wxStaticText;

// "About Norv Melodeck": the program's version, the connected board's firmware
// version, a line when that firmware is older than 1.10, and the "Update" link.
class CAboutDlg : public CTemplateDialog {
public:
    static constexpr int kResourceId = 100;
    static constexpr int kFirmwareText = 1064;
    static constexpr int kNewerFirmwareText = 1065;
    static constexpr int kUpdateLink = 1068;

    CAboutDlg(bool connected, float firmwareVersion, wxWindow* parent = nullptr);

    // The text of the firmware line for these values.
    static wxString FirmwareText(bool connected, float firmwareVersion);
    // Firmware before 1.10; the single-precision value nearest 1.1 counts as 1.10.
    static bool IsNewerFirmwareAvailable(bool connected, float firmwareVersion);

    wxStaticText* GetFirmwareText() const { return firmware_; }
    wxStaticText* GetNewerFirmwareText() const { return newer_; }
    CHyperLinkCtrl* GetUpdateLink() const { return link_; }

private:
    void OnInitDialog(wxInitDialogEvent& event);

    int32_t connected_;
    float firmwareVersion_;
    wxStaticText* firmware_ = nullptr;
    wxStaticText* newer_ = nullptr;
    CHyperLinkCtrl* link_ = nullptr;
};
