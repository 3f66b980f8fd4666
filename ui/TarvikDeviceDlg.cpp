/*
 * Builds the device picker from dialog-unit rectangles, fills its list when the dialog initialises
 * and again whenever Update is pressed, and reads the choice back on OK. OnUpdate rebuilds the
 * choice control and m_names together, so that each list index maps to the device name behind that
 * entry. TransferDataFromWindow maps the selection back through m_names.
 */
#include "ui/TarvikDeviceDlg.h"

#include "link/SerialPortList.h"
#include "link/TarvikTransport.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/stattext.h>

#include <algorithm>
#include <array>

CTarvikDeviceDlg::CTarvikDeviceDlg(const std::wstring& current, wxWindow* parent) : m_strCurrent(current)
{
    CreateFromTemplate(parent, kResourceId, "Select Melodeck Tarvik", 191, 59);
    wxRect r = DialogRect(7, 9, 74, 8);
    new wxStaticText(this, wxID_ANY, "Tarvik Input Device:", r.GetPosition(), r.GetSize(),
                     wxST_NO_AUTORESIZE);
    r = DialogRect(7, 21, 177, 224);
    // Only the width of the 224-unit-high rectangle is used; a height of -1 leaves the height to
    // the control.
    m_combo = new wxChoice(this, kDeviceList, r.GetPosition(), wxSize(r.width, -1));
    r = DialogRect(7, 38, 50, 14);
    new wxButton(this, kUpdate, "Update", r.GetPosition(), r.GetSize());
    r = DialogRect(80, 38, 50, 14);
    auto* ok = new wxButton(this, wxID_OK, "OK", r.GetPosition(), r.GetSize());
    ok->SetDefault();
    SetTemplateDefault(ok);
    r = DialogRect(134, 38, 50, 14);
    new wxButton(this, wxID_CANCEL, "Cancel", r.GetPosition(), r.GetSize());

    Bind(wxEVT_INIT_DIALOG, &CTarvikDeviceDlg::OnInitDialog, this);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnUpdate(); }, kUpdate);
}

void CTarvikDeviceDlg::OnInitDialog(wxInitDialogEvent& event)
{
    // Skip lets the event reach the base dialog's own handling as well, so its initialisation
    // still runs before the list is filled.
    event.Skip();
    OnUpdate();
    m_combo->SetFocus();
}

void CTarvikDeviceDlg::OnUpdate()
{
    const uint32_t count = m_tarvik.GetConnectedTarvikDeviceNum();
    const std::vector<tSerialPortInfo> ports = serial_ports::List();
    // The control and m_names are cleared and appended together; if they fell out of step, OK
    // would return the wrong name.
    m_combo->Clear();
    m_names.clear();
    auto add = [this](const std::wstring& label, const std::wstring& name) {
        m_combo->Append(wxString(label));
        m_names.push_back(name);
    };
    if (!m_strCurrent.empty()) {
        // A port in use reads as it does among the ports.
        const auto same = [&](const tSerialPortInfo& p) { return p.name == m_strCurrent; };
        const auto port = std::find_if(ports.begin(), ports.end(), same);
        // The current device can appear twice, here and again below among the adapters or ports,
        // and this first copy is the one selected.
        add(port != ports.end() ? port->label : m_strCurrent, m_strCurrent);
    }
    for (uint32_t i = 0; i < count; ++i) {
        std::array<char, tarvik::kSerialNumberSize> buffer{};
        if (m_tarvik.GetTarvikSerialNumber(i, buffer.data()) != tarvik::kOk)
            continue; // an adapter whose serial number cannot be read is left out
        // The library's text is not trusted to end inside the buffer.
        buffer.back() = '\0';
        const std::wstring name = AdapterName(buffer.data());
        add(name, name);
    }
    for (const tSerialPortInfo& port : ports)
        add(port.label.empty() ? port.name : port.label, port.name);
    m_combo->SetSelection(m_combo->IsEmpty() ? wxNOT_FOUND : 0);
}

bool CTarvikDeviceDlg::TransferDataFromWindow()
{
    const int selection = m_combo->GetSelection();
    // With no selection (wxNOT_FOUND, -1) or an index past m_names, the result is an empty name.
    m_strSelected = selection >= 0 && static_cast<size_t>(selection) < m_names.size()
                        ? m_names[static_cast<size_t>(selection)]
                        : std::wstring();
    return CTemplateDialog::TransferDataFromWindow();
}
