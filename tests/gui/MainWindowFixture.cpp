/*
 * Gives each main-window test a fresh temporary folder for virtual adapters and the settings file,
 * a serial port lister returning the fixture's own list, and a scope of recording MIDI devices.
 * Start builds the main window over these, and TearDown undoes them, closing the window first.
 * Command sends a menu event straight to the window's handlers.
 */
#include "MainWindowFixture.h"

#include "GuiTestSupport.h"
#include "app/MelodeckIds.h"
#include "link/VirtualAdapters.h"

#include <wx/app.h>

#include <unistd.h>

#include <string>

namespace fs = std::filesystem;

void MainWindowFixture::SetUp()
{
    // The process id and test name keep the folders of different runs and tests apart; anything
    // left from an earlier run is removed first.
    dir_ = fs::temp_directory_path() / ("melodeck-gui-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "adapters");
    virtual_adapters::SetDirectory((dir_ / "adapters").string());
    settings_ = dir_ / "settings.set";
    // The lambda reads serialPorts_ at each call, so a test may change the list after SetUp; the
    // previous lister comes back in TearDown.
    previousLister_ = serial_ports::SetLister([this] { return serialPorts_; });
    SetDevices({std::make_shared<midisys::tRecordingMidiDevice>(recording_)});
}

void MainWindowFixture::TearDown()
{
    CloseIfOpen();
    devices_.reset();
    virtual_adapters::SetDirectory("");
    serial_ports::SetLister(previousLister_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void MainWindowFixture::SetDevices(std::vector<std::shared_ptr<midisys::iMidiDevice>> devices)
{
    // Resetting first ends the old scope before the new one is made, so the two never exist
    // together.
    devices_.reset();
    devices_ = std::make_unique<midisys::ScopedMidiDevices>(std::move(devices));
}

void MainWindowFixture::Start(bool waitForConnect, bool waitForOutput)
{
    // With transports_ set the window is built over them; otherwise its default constructor is
    // used.
    dlg_ = transports_ ? new CMelodeckDlg(*transports_) : new CMelodeckDlg;
    ASSERT_TRUE(dlg_->Create(settings_));
    dlg_->SetPrompter(&prompter_);
    // The main window, as the program makes it.
    wxTheApp->SetTopWindow(dlg_);
    dlg_->InitControls();
    dlg_->Show();
    // Lets startup events run before any wait.
    gui_test::PumpEvents(120);
    if (waitForOutput)
        WaitForOutput();
    if (waitForConnect)
        WaitForConnect();
}

void MainWindowFixture::WaitForOutput()
{
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !dlg_->IsOpeningOutput(); }, 20000))
        << "the output never opened";
}

void MainWindowFixture::WaitForConnect()
{
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !dlg_->IsConnecting(); }, 20000))
        << "the connect never ended";
}

void MainWindowFixture::Close()
{
    // Close without force lets the window refuse; CloseIfOpen below forces it.
    dlg_->Close();
    dlg_ = nullptr;
    gui_test::PumpEvents(50);
}

void MainWindowFixture::CloseIfOpen()
{
    if (!dlg_)
        return;
    dlg_->Close(true);
    dlg_ = nullptr;
    gui_test::PumpEvents(50);
}

void MainWindowFixture::Command(int command)
{
    wxCommandEvent event(wxEVT_MENU, melodeck_ids::MenuId(command));
    event.SetEventObject(dlg_);
    // ProcessWindowEvent runs the handler synchronously, so a dialog it opens has ended by the
    // time Command returns.
    dlg_->ProcessWindowEvent(event);
}

CKeyboardEngine& MainWindowFixture::engine()
{
    return dlg_->GetEngine();
}
