#pragma once

#include "link/Tarvik.h"
#include "ui/DialogTemplate.h"

#include <string>

class wxChoice;

// "Select Melodeck Tarvik": the board in use (if any) and the serial number of
// every adapter attached now, for the user to pick one. It only lists; the
// caller connects to the choice.
class CTarvikDeviceDlg : public CTemplateDialog {
public:
    static constexpr int kResourceId = 133;
    static constexpr int kDeviceList = 1050;
    static constexpr int kUpdate = 1051;

    explicit CTarvikDeviceDlg(const std::wstring& current, wxWindow* parent = nullptr);

    // After OK: the text of the chosen entry (empty when the list was empty).
    const std::wstring& GetSelected() const { return m_strSelected; }
    wxChoice* GetDeviceList() const { return m_combo; }

    bool TransferDataFromWindow() override;

    // Lists the current device, then the adapters by device index, and
    // selects the first entry.
    void OnUpdate();

private:
    void OnInitDialog(wxInitDialogEvent& event);

    // Only counts adapters and reads their serial numbers; never connected.
    CTarvik m_tarvik;
    wxChoice* m_combo = nullptr;
    std::wstring m_strCurrent;
    std::wstring m_strSelected;
};
