#pragma once

#include "link/Tarvik.h"
#include "ui/DialogTemplate.h"

#include <string>
#include <vector>

class wxChoice;

// "Select Melodeck Tarvik": the board in use (if any), the serial number of
// every adapter attached now, then the serial ports, for the user to pick
// one. Ports show a readable label; the choice handed back is the name the
// connection opens. It only lists (opening no port); the caller connects to
// the choice.
class CTarvikDeviceDlg : public CTemplateDialog {
public:
    static constexpr int kResourceId = 133;
    static constexpr int kDeviceList = 1050;
    static constexpr int kUpdate = 1051;

    explicit CTarvikDeviceDlg(const std::wstring& current, wxWindow* parent = nullptr);

    // After OK: the device name of the chosen entry (empty when the list was empty).
    const std::wstring& GetSelected() const { return m_strSelected; }
    wxChoice* GetDeviceList() const { return m_combo; }

    bool TransferDataFromWindow() override;

    // Lists the current device, then the adapters by device index, then the
    // serial ports, and selects the first entry.
    void OnUpdate();
    // The device name behind each entry, in list order.
    const std::vector<std::wstring>& GetEntryNames() const { return m_names; }

private:
    void OnInitDialog(wxInitDialogEvent& event);

    // Only counts adapters and reads their serial numbers; never connected.
    CTarvik m_tarvik;
    wxChoice* m_combo = nullptr;
    std::wstring m_strCurrent;
    std::wstring m_strSelected;
    std::vector<std::wstring> m_names;
};
