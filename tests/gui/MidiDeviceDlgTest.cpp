/*
 * Checks the output device dialog against device lists set up for each test. ScopedMidiDevices
 * puts the given devices in place for its scope, and RunModal shows the dialog modally while the
 * lambda inspects and clicks it from inside. The list shows device names in id order with the
 * first entry selected, and the chosen index is read after the dialog ends, -1 when nothing was
 * chosen. Layout is compared in dialog units through DialogRect.
 */
#include "ui/MidiDeviceDlg.h"
#include "DialogTestSupport.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"

#include <gtest/gtest.h>

#include <wx/choice.h>

using dialog_test::ClickButton;
using dialog_test::RunModal;

namespace {

// Shows as a device whose capabilities cannot be read does: no name.
class tNamelessDevice : public midisys::tNullMidiDevice {
public:
    // An empty name makes the list entry blank while it can still be chosen.
    std::wstring Name() const override { return L""; }
};

// Copies the entries in list order so that whole lists can be compared.
std::vector<wxString> Entries(const wxChoice* list)
{
    std::vector<wxString> v;
    for (unsigned i = 0; i < list->GetCount(); ++i)
        v.push_back(list->GetString(i));
    return v;
}

TEST(MidiDeviceDlg, ListsEveryDeviceInIdOrderAndOpensOnTheFirst)
{
    auto recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices(
        {std::make_shared<midisys::tRecordingMidiDevice>(recording, L"Synth"),
         std::make_shared<midisys::tNullMidiDevice>(),
         std::make_shared<midisys::tRecordingMidiDevice>(recording, L"Port B")});
    CMidiDeviceDlg dlg;
    const int result = RunModal(dlg, [&] {
        EXPECT_EQ(dlg.GetTitle(), "Select MIDI Output Device");
        EXPECT_EQ(Entries(dlg.GetDeviceList()), (std::vector<wxString>{"Synth", "Null output", "Port B"}));
        EXPECT_EQ(dlg.GetDeviceList()->GetSelection(), 0);
        EXPECT_EQ(dlg.GetDeviceList()->GetId(), 1030);
        // DialogRect turns dialog units into pixels for this dialog, so positions are compared in
        // the units the layout is given in.
        EXPECT_EQ(dlg.GetDeviceList()->GetPosition(), dlg.DialogRect(7, 21, 177, 93).GetPosition());
        EXPECT_EQ(dlg.FindWindow(wxID_OK)->GetRect(), dlg.DialogRect(80, 38, 50, 14));
        EXPECT_EQ(dlg.FindWindow(wxID_CANCEL)->GetRect(), dlg.DialogRect(134, 38, 50, 14));
        dialog_test::Screenshot(&dlg, "midi_output_device");
        dialog_test::ChooseEntry(dlg.GetDeviceList(), 2);
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dlg.GetSelectedIndex(), 2);
    // The client area is 191 by 59 dialog units.
    EXPECT_EQ(dlg.GetClientSize(), dlg.DialogRect(0, 0, 191, 59).GetSize());
}

TEST(MidiDeviceDlg, NamelessDeviceIsAnEmptyEntryThatCanBeChosen)
{
    midisys::ScopedMidiDevices devices(
        {std::make_shared<midisys::tNullMidiDevice>(), std::make_shared<tNamelessDevice>()});
    CMidiDeviceDlg dlg;
    RunModal(dlg, [&] {
        EXPECT_EQ(Entries(dlg.GetDeviceList()), (std::vector<wxString>{"Null output", ""}));
        dialog_test::ChooseEntry(dlg.GetDeviceList(), 1);
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(dlg.GetSelectedIndex(), 1);
}

TEST(MidiDeviceDlg, NoDeviceGivesMinusOneWhichNoPortOpens)
{
    midisys::ScopedMidiDevices devices({});
    CMidiDeviceDlg dlg;
    const int result = RunModal(dlg, [&] {
        // With no devices the list is empty and has no selection.
        EXPECT_TRUE(dlg.GetDeviceList()->IsEmpty());
        EXPECT_EQ(dlg.GetDeviceList()->GetSelection(), wxNOT_FOUND);
        ClickButton(&dlg, wxID_OK);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dlg.GetSelectedIndex(), -1);
    // What the main window then does: close, and open the chosen id.
    CMidiOutput port;
    // Casting -1 to uint32_t gives 4294967295; with no devices Open fails and the port stays
    // closed.
    EXPECT_FALSE(port.Open(static_cast<uint32_t>(dlg.GetSelectedIndex())));
    EXPECT_FALSE(port.IsOpen());
}

TEST(MidiDeviceDlg, CancelEndsWithCancel)
{
    midisys::ScopedMidiDevices devices({std::make_shared<midisys::tNullMidiDevice>()});
    CMidiDeviceDlg dlg;
    // Clicking Cancel ends the modal run with wxID_CANCEL.
    EXPECT_EQ(RunModal(dlg, [&] { ClickButton(&dlg, wxID_CANCEL); }), wxID_CANCEL);
}

} // namespace
