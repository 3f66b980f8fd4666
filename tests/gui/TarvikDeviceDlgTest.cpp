/*
 * Tests for the dialog that chooses a Melodeck Tarvik adapter or serial port. They cover the order
 * of its entries, what GetSelected returns after OK or Cancel, the Update button, serial numbers
 * that fail or fill the whole buffer, and the layout. TarvikFake supplies adapter serial numbers
 * and records calls, and ScopedSerialPorts swaps in a port lister for one test. Each test runs the
 * dialog modally through RunModal, with a script that inspects the list and clicks a button.
 */
#include "ui/TarvikDeviceDlg.h"
#include "DialogTestSupport.h"
#include "link/SerialPortList.h"
#include "link/TarvikTransport.h"
#include "support/TarvikFake.h"

#include <gtest/gtest.h>

#include <wx/choice.h>

using dialog_test::ClickButton;
using dialog_test::RunModal;

namespace {

// Reads the choice's strings in display order, so a whole list can be compared at once.
std::vector<wxString> Entries(const wxChoice* list)
{
    std::vector<wxString> v;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        v.push_back(list->GetString(i));
    return v;
}

TEST(TarvikDeviceDlg, ListsTheCurrentDeviceFirstThenTheAdaptersByIndex)
{
    struct Case {
        const wchar_t* current;
        std::vector<std::string> adapters;
        std::vector<wxString> entries;
    };
    // A non-empty current device is put first even when it repeats an adapter, as A1 does here,
    // and even when it is not an adapter at all, as with COM3. The first entry is selected, or
    // none when the list is empty.
    const Case cases[] = {
        {L"", {}, {}},
        {L"A1", {"A1", "B2"}, {"A1", "A1", "B2"}},
        {L"COM3", {"C9"}, {"COM3", "C9"}},
        {L"", {"Z9", "A0"}, {"Z9", "A0"}}, // device-index order, not sorted
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString(c.current) + " / " + std::to_string(c.adapters.size()));
        TarvikFake fake;
        fake.SetSerials(c.adapters);
        CTarvikDeviceDlg dlg(c.current);
        const int result = RunModal(dlg, [&] {
            EXPECT_EQ(Entries(dlg.GetDeviceList()), c.entries);
            EXPECT_EQ(dlg.GetDeviceList()->GetSelection(), c.entries.empty() ? wxNOT_FOUND : 0);
            ClickButton(&dlg, wxID_OK);
        });
        EXPECT_EQ(result, wxID_OK);
        // OK with the first entry selected returns that entry's text, or an empty name when
        // nothing was listed.
        EXPECT_EQ(dlg.GetSelected(), c.entries.empty() ? std::wstring() : c.entries[0].ToStdWstring());
        // Listing never connects an adapter.
        EXPECT_FALSE(fake.IsConnected());
        // Any recorded call that begins with Connect fails the case; rfind at position 0 is a
        // prefix test.
        for (const std::string& call : fake.Calls())
            EXPECT_EQ(call.rfind("Connect", 0), std::string::npos) << call;
    }
}

// A stand-in for the machine's serial ports for one test.
class ScopedSerialPorts {
public:
    // Installs a lister that returns a copy of ports and keeps the lister it replaced. The
    // destructor puts that one back, so later tests see the machine's ports again.
    explicit ScopedSerialPorts(std::vector<tSerialPortInfo> ports)
        : previous_(serial_ports::SetLister([ports] { return ports; }))
    {
    }
    ~ScopedSerialPorts() { serial_ports::SetLister(previous_); }

private:
    serial_ports::tLister previous_;
};

TEST(TarvikDeviceDlg, SerialPortsFollowTheAdaptersByLabelAndAreChosenByName)
{
    const std::wstring byId = L"/dev/serial/by-id/usb-Norv_Melodeck_MDK9-if00-port0";
    ScopedSerialPorts ports({{byId, L"Melodeck (MDK9) - /dev/ttyUSB0"}, {L"/dev/ttyS0", L"/dev/ttyS0"}});
    struct Case {
        const wchar_t* current;
        std::vector<wxString> entries;
        int choose;
        const wchar_t* chosen;
    };
    // Entries show each port's label, but choosing one returns the port's name: entry 1 shows the
    // by-id label and returns the by-id path. A current device that matches a listed port shows
    // that port's label, while an unknown one such as /dev/gone shows its own name.
    const Case cases[] = {
        {L"", {"A1", "Melodeck (MDK9) - /dev/ttyUSB0", "/dev/ttyS0"}, 1, byId.c_str()},
        {L"", {"A1", "Melodeck (MDK9) - /dev/ttyUSB0", "/dev/ttyS0"}, 2, L"/dev/ttyS0"},
        // The port in use reads as it does among the ports.
        {byId.c_str(),
         {"Melodeck (MDK9) - /dev/ttyUSB0", "A1", "Melodeck (MDK9) - /dev/ttyUSB0", "/dev/ttyS0"},
         0,
         byId.c_str()},
        {L"/dev/gone", {"/dev/gone", "A1", "Melodeck (MDK9) - /dev/ttyUSB0", "/dev/ttyS0"}, 0, L"/dev/gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wxString(c.current) + " / " + std::to_string(c.choose));
        TarvikFake fake;
        fake.SetSerials({"A1"});
        CTarvikDeviceDlg dlg(c.current);
        const int result = RunModal(dlg, [&] {
            EXPECT_EQ(Entries(dlg.GetDeviceList()), c.entries);
            dialog_test::ChooseEntry(dlg.GetDeviceList(), c.choose);
            // Only the first case takes the screenshot, so the image is made once.
            if (c.choose == 1 && c.current[0] == 0)
                dialog_test::Screenshot(&dlg, "select_tarvik_serial_port");
            ClickButton(&dlg, wxID_OK);
        });
        EXPECT_EQ(result, wxID_OK);
        EXPECT_EQ(dlg.GetSelected(), c.chosen);
    }
}

TEST(TarvikDeviceDlg, UpdateFindsANewAdapterAndSelectsTheFirstEntryAgain)
{
    TarvikFake fake;
    fake.SetSerials({"A1"});
    CTarvikDeviceDlg dlg(L"A1");
    const int result = RunModal(dlg, [&] {
        // Entry 1 is chosen before Update to show that the refresh puts the selection back on
        // entry 0.
        dialog_test::ChooseEntry(dlg.GetDeviceList(), 1);
        fake.SetSerials({"A1", "NEW7"});
        ClickButton(&dlg, CTarvikDeviceDlg::kUpdate);
        EXPECT_EQ(Entries(dlg.GetDeviceList()), (std::vector<wxString>{"A1", "A1", "NEW7"}));
        EXPECT_EQ(dlg.GetDeviceList()->GetSelection(), 0);
        dialog_test::ChooseEntry(dlg.GetDeviceList(), 2);
        dialog_test::Screenshot(&dlg, "select_tarvik");
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dlg.GetSelected(), L"NEW7");
}

TEST(TarvikDeviceDlg, AdapterWhoseSerialCannotBeReadIsLeftOut)
{
    TarvikFake fake;
    fake.SetSerials({"A1", "B2", "C3"});
    // Index 1 is B2; its failure drops only that adapter, and C3 after it is still listed.
    fake.FailSerialNumber(1);
    CTarvikDeviceDlg dlg(L"");
    RunModal(dlg, [&] {
        EXPECT_EQ(Entries(dlg.GetDeviceList()), (std::vector<wxString>{"A1", "C3"}));
        ClickButton(&dlg, wxID_CANCEL);
    });
    EXPECT_TRUE(dlg.GetSelected().empty());
}

TEST(TarvikDeviceDlg, SerialNumberFillingTheWholeBufferIsCutNotOverread)
{
    TarvikFake fake;
    fake.SetSerials({std::string(400, 'S')});
    CTarvikDeviceDlg dlg(L"");
    RunModal(dlg, [&] {
        ASSERT_EQ(dlg.GetDeviceList()->GetCount(), 1u);
        // A 400-byte serial number must come back shorter than 256 characters.
        EXPECT_LT(dlg.GetDeviceList()->GetString(0).length(), 256u);
        ClickButton(&dlg, wxID_CANCEL);
    });
}

TEST(TarvikDeviceDlg, ListsEachAdapterUnderTheNameTheConnectionLooksFor)
{
    // Bytes outside ASCII: the entry chosen here must be the very name under
    // which the connection finds the adapter, whatever the locale makes of them.
    TarvikFake fake;
    fake.SetSerials({"A1", "Caf\xC3\xA9", "X\xFF"});
    tStatus status;
    std::vector<std::wstring> names;
    // The transport's own enumeration gives the reference names. The dialog's entries must match
    // them exactly, even for bytes such as 0xFF.
    tCommunicationTarvik().EnumerateDevices(names, status);
    ASSERT_FALSE(status.HasError());
    ASSERT_EQ(names.size(), 3u);
    CTarvikDeviceDlg dlg(L"");
    RunModal(dlg, [&] {
        ASSERT_EQ(dlg.GetDeviceList()->GetCount(), 3u);
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(dlg.GetDeviceList()->GetString(i).ToStdWstring(), names[i]) << i;
        dialog_test::ChooseEntry(dlg.GetDeviceList(), 1);
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(dlg.GetSelected(), names[1]);
}

TEST(TarvikDeviceDlg, LayoutFollowsTheTemplateAndF1ShowsNothing)
{
    TarvikFake fake;
    CTarvikDeviceDlg dlg(L"");
    EXPECT_EQ(dlg.GetTitle(), "Select Melodeck Tarvik");
    EXPECT_EQ(dlg.GetId(), CTarvikDeviceDlg::kResourceId);
    // Sizes are given in dialog units and converted by DialogRect, so the checks hold at any font
    // size. The client area is 191 by 59 units.
    EXPECT_EQ(dlg.GetClientSize(), dlg.DialogRect(0, 0, 191, 59).GetSize());
    EXPECT_EQ(dlg.GetDeviceList()->GetPosition(), dlg.DialogRect(7, 21, 177, 224).GetPosition());
    EXPECT_EQ(dlg.GetDeviceList()->GetSize().x, dlg.DialogRect(7, 21, 177, 224).width);
    const std::tuple<int, const char*, int> buttons[] = {
        {CTarvikDeviceDlg::kUpdate, "Update", 7}, {wxID_OK, "OK", 80}, {wxID_CANCEL, "Cancel", 134}};
    for (const auto& [id, label, x] : buttons) {
        const wxWindow* button = dlg.FindWindow(id);
        ASSERT_NE(button, nullptr) << label;
        EXPECT_EQ(button->GetLabel(), label);
        EXPECT_EQ(button->GetRect(), dlg.DialogRect(x, 38, 50, 14)) << label;
    }
    // F1 must neither close the dialog nor open a message box. kLeftOpen is the result expected
    // when the script leaves the dialog running.
    dialog_test::MessageBoxCatcher boxes;
    const int result = RunModal(dlg, [&] {
        dialog_test::PressKey(&dlg, WXK_F1);
        EXPECT_TRUE(dlg.IsModal());
    });
    EXPECT_EQ(result, dialog_test::kLeftOpen);
    EXPECT_TRUE(boxes.Boxes().empty());
}

} // namespace
