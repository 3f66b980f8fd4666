#pragma once

#include "ui/DialogTemplate.h"

class wxChoice;

// "Select MIDI Output Device": the platform's MIDI output devices by name in
// device-id order. It always opens on the first device; after OK the caller
// reads the chosen device id, -1 when the list was empty.
class CMidiDeviceDlg : public CTemplateDialog {
public:
    static constexpr int kResourceId = 130;
    static constexpr int kDeviceList = 1030;

    explicit CMidiDeviceDlg(wxWindow* parent = nullptr);

    int GetSelectedIndex() const { return selected_; }
    wxChoice* GetDeviceList() const { return list_; }

    bool TransferDataFromWindow() override;

private:
    void OnInitDialog(wxInitDialogEvent& event);

    wxChoice* list_ = nullptr;
    int selected_ = 0;
};
