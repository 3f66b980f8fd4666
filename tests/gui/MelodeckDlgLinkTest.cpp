// The main window and boards behind serial ports, and boards that go away
// and come back: start-up tries the one port the user chose before and no
// other, Keyboard Input offers ports and says why one does not open, and a
// lost board shows as lost until it is back.

#include "DialogTestSupport.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckDlg.h"
#include "app/MelodeckIds.h"
#include "app/RememberedPort.h"
#include "engine/KeyboardWorker.h"
#include "link/SerialPort.h"
#include "support/HeldClock.h"
#include "support/OpenWatch.h"
#include "support/PtyPair.h"
#include "tests/integration/EngineTestBoard.h"
#include "ui/AboutDlg.h"
#include "ui/NorvKeyboardCtrl.h"
#include "ui/TarvikDeviceDlg.h"

#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>

using namespace melodeck_ids;
using engine_test::tRoute;
using engine_test::tTestBoard;

namespace {

constexpr unsigned kChannelC = 5;
constexpr unsigned kChannelE = 7;
constexpr int kKeyC = 51;
constexpr int kKeyE = 55;

std::string Narrow(const std::wstring& s)
{
    return std::filesystem::path(s).string();
}

// A board behind a serial port reached through a stable link, and an idle
// port beside it (some other device the program must leave alone).
class MainWindowWithSerialPortsTest : public MainWindowFixture {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        ASSERT_TRUE(idle_.Ok());
        board_ =
            std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, tRoute::SerialPort, "", true, Link());
        serialPorts_ = {{Wide(idle_.SlavePath()), L"Other device - " + Wide(idle_.SlavePath())},
                        {board_->Name(), L"Melodeck - " + board_->Name()}};
    }
    void TearDown() override
    {
        CloseIfOpen();
        board_.reset();
        MainWindowFixture::TearDown();
    }

    std::string Link() const { return (dir_ / "board-line").string(); }
    static std::wstring Wide(const std::string& s) { return std::filesystem::path(s).wstring(); }
    std::filesystem::path Remembered() const { return remembered_port::FileBeside(settings_); }

    // Keyboard Input, choosing the entry with this label.
    void ChooseInKeyboardInput(const std::wstring& label, std::vector<wxString>* entries = nullptr)
    {
        dialog_test::ModalScript script([&](wxDialog& dlg) {
            wxChoice* list = static_cast<CTarvikDeviceDlg&>(dlg).GetDeviceList();
            for (unsigned i = 0; i < list->GetCount(); ++i) {
                if (entries)
                    entries->push_back(list->GetString(i));
                if (list->GetString(i) == wxString(label))
                    dialog_test::ChooseEntry(list, static_cast<int>(i));
            }
            dialog_test::ClickButton(&dlg, wxID_OK);
        });
        Command(kKeyboardInput);
        EXPECT_EQ(script.Count(), 1);
        WaitForConnect();
    }

    PtyPair idle_;
    std::unique_ptr<tTestBoard> board_;
};

TEST_F(MainWindowWithSerialPortsTest, StartUpTriesTheRememberedPortAndOpensNoOther)
{
    tOpenWatch idle(idle_.SlavePath()), board(Link());
    ASSERT_TRUE(idle.Ok() && board.Ok());

    // Nothing remembered: no port is opened at all.
    Start();
    EXPECT_FALSE(engine().IsConnected());
    Close();
    EXPECT_EQ(idle.Opens(), 0);
    EXPECT_EQ(board.Opens(), 0);

    ASSERT_TRUE(remembered_port::Write(Remembered(), board_->Name()));
    Start();
    EXPECT_TRUE(engine().IsConnected());
    EXPECT_TRUE(gui_test::PumpUntil(
        [&] { return dlg_->GetTitle() == wxString("Norv Melodeck - ") + wxString(board_->Name()); }, 2000))
        << dlg_->GetTitle();
    EXPECT_EQ(idle.Opens(), 0) << "only the remembered port is opened";
    EXPECT_GE(board.Opens(), 1);
}

TEST_F(MainWindowWithSerialPortsTest, KeyboardInputOffersThePortsAndRemembersTheOneChosen)
{
    Start();
    ASSERT_FALSE(engine().IsConnected());
    std::vector<wxString> entries;
    ChooseInKeyboardInput(L"Melodeck - " + board_->Name(), &entries);
    EXPECT_EQ(entries, (std::vector<wxString>{serialPorts_[0].label, serialPorts_[1].label}));
    EXPECT_TRUE(engine().IsConnected());
    EXPECT_EQ(engine().GetConnectedDeviceName(), board_->Name());
    EXPECT_TRUE(prompter_.messages.empty());
    EXPECT_EQ(remembered_port::Read(Remembered()), board_->Name());
}

TEST_F(MainWindowWithSerialPortsTest, KeyboardInputSaysWhenThePortCannotBeRemembered)
{
    Start();
    // A folder where the file should go: the name cannot be written there.
    std::filesystem::create_directories(Remembered() / "in-the-way");
    ChooseInKeyboardInput(L"Melodeck - " + board_->Name());
    EXPECT_TRUE(engine().IsConnected()) << "the connection stands; only the memory of it failed";
    ASSERT_EQ(prompter_.messages.size(), 1u);
    const std::string text = prompter_.messages[0].text.ToStdString();
    EXPECT_NE(text.find("could not remember it for the next start"), std::string::npos) << text;
    EXPECT_NE(text.find(Remembered().string() + " cannot be written"), std::string::npos) << text;
}

TEST_F(MainWindowWithSerialPortsTest, KeyboardInputSaysThatAPortIsInUse)
{
    Start();
    tCommunicationSerialPort other(board_->Name());
    tStatus s;
    other.Open(0, s);
    ASSERT_EQ(s.Code(), 0);
    ChooseInKeyboardInput(L"Melodeck - " + board_->Name());
    EXPECT_FALSE(engine().IsConnected());
    ASSERT_EQ(prompter_.messages.size(), 1u);
    const std::string name = Narrow(board_->Name());
    EXPECT_EQ(prompter_.messages[0].text,
              "Could not connect to " + name + ".\r\n\r\nPlease select a valid Tarvik Melodeck.\r\n\r\n" +
                  name + " is in use by another program. Close that program and try again.");
    EXPECT_EQ(prompter_.messages[0].caption, "Warning");
    EXPECT_FALSE(std::filesystem::exists(Remembered())) << "only a port that connected is remembered";
}

// The board goes away while a key is held, then comes back under its name.
class MainWindowLosingTheBoardTest : public MainWindowFixture, public testing::WithParamInterface<tRoute> {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        board_ = MakeBoard();
        if (GetParam() == tRoute::SerialPort) {
            ASSERT_TRUE(remembered_port::Write(remembered_port::FileBeside(settings_), board_->Name()));
        }
        Start();
    }
    void TearDown() override
    {
        CloseIfOpen();
        board_.reset();
        MainWindowFixture::TearDown();
    }
    std::unique_ptr<tTestBoard> MakeBoard()
    {
        return std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, GetParam(), "MDK00077", true,
                                            (dir_ / "board-line").string());
    }
    wxString ConnectedTitle() const { return wxString("Norv Melodeck - ") + wxString(board_->Name()); }
    wxString AboutFirmwareText()
    {
        wxString text;
        dialog_test::ModalScript script([&](wxDialog& dlg) {
            text = static_cast<CAboutDlg&>(dlg).GetFirmwareText()->GetLabel();
            dialog_test::ClickButton(&dlg, wxID_OK);
        });
        Command(kAbout);
        return text;
    }

    std::unique_ptr<tTestBoard> board_;
};

TEST_P(MainWindowLosingTheBoardTest, ALostBoardShowsAsLostAndIsTakenBackWhenItReturns)
{
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == ConnectedTitle(); }, 3000))
        << dlg_->GetTitle();
    CNorvKeyboardCtrl* keyboard = dlg_->GetKeyboard();
    board_->Board().SetTouch(kChannelC, true);
    ASSERT_TRUE(gui_test::PumpUntil([&] { return keyboard->IsKeyHeld(kKeyC); }, 3000));
    recording_->Clear();

    board_->Vanish();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == "Norv Melodeck"; }, 3000))
        << dlg_->GetTitle();
    EXPECT_TRUE(gui_test::PumpUntil([&] { return !keyboard->IsKeyHeld(kKeyC); }, 1000));
    bool allNotesOff = false;
    for (const auto& m : recording_->WithStatus(0xB0))
        allNotesOff |= m.Data1() == 123;
    EXPECT_TRUE(allNotesOff) << "the held note is silenced";
    EXPECT_EQ(AboutFirmwareText(), "Melodeck Firmware Version: <Not Connected>");
    gui_test::SaveScreenshot(gui_test::CaptureWindow(dlg_), "main-window-board-lost");

    board_ = MakeBoard();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == ConnectedTitle(); }, 10000))
        << dlg_->GetTitle();
    EXPECT_TRUE(prompter_.messages.empty()) << "no dialog while taking the board back";
    board_->Board().SetTouch(kChannelE, true);
    EXPECT_TRUE(gui_test::PumpUntil([&] { return keyboard->IsKeyHeld(kKeyE); }, 3000));
    EXPECT_NE(AboutFirmwareText(), "Melodeck Firmware Version: <Not Connected>");
    gui_test::SaveScreenshot(gui_test::CaptureWindow(dlg_), "main-window-board-back");
}

TEST_P(MainWindowLosingTheBoardTest, TheWindowKeepsBeatingWhileTheBoardIsLostOrListedButSilent)
{
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == ConnectedTitle(); }, 3000))
        << dlg_->GetTitle();
    gui_test::tHeartbeat beat;
    board_->Vanish();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == "Norv Melodeck"; }, 3000));
    // Back under its name, but nothing answers (a hung board behind a working
    // adapter): every try resets it and waits for replies, seconds each,
    // all on the worker while the window goes on.
    board_ = std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, GetParam(), "MDK00077", false,
                                          (dir_ / "board-line").string());
    gui_test::PumpEvents(6000);
    EXPECT_EQ(dlg_->GetTitle(), "Norv Melodeck");
    EXPECT_EQ(engine().GetLostDeviceName(), board_->Name()) << "still looked for";
    // It stalled for seconds when connection attempts held the engine's lock;
    // the goal (50 ms) is measured by bench_link_loss, this bound only has to
    // survive a loaded machine.
    std::printf("longest gap between heartbeats: %.1f ms\n", beat.LongestGapMs());
    EXPECT_LT(beat.LongestGapMs(), 500.0);
}

INSTANTIATE_TEST_SUITE_P(Routes, MainWindowLosingTheBoardTest,
                         testing::Values(tRoute::Adapter, tRoute::SerialPort), engine_test::RouteName);

// A connect the user starts from Keyboard Input, to a board that is listed
// but never answers. The attempt's time-outs are held (see tHeldClock): it
// lasts until the test lets them run out, or until the window gives it up.
class MainWindowConnectingTest : public MainWindowFixture, public testing::WithParamInterface<tRoute> {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        // Nothing to connect at start-up: the board comes after.
        Start();
        ASSERT_FALSE(dlg_->IsConnecting());
        board_ = std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, GetParam(), "MDK00078", false,
                                              (dir_ / "board-line").string());
        if (GetParam() == tRoute::SerialPort)
            serialPorts_ = {{board_->Name(), L"Melodeck - " + board_->Name()}};
        // Should the window wait for the attempt after all, it would wait for
        // ever on held time-outs: they run out after a while regardless, so
        // that such a window fails the checks below instead of hanging.
        watchdog_ = std::async(std::launch::async, [this, done = done_.get_future()] {
            if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout)
                clock_->Release();
        });
    }
    void TearDown() override
    {
        done_.set_value();
        if (watchdog_.valid())
            watchdog_.wait();
        CloseIfOpen();
        board_.reset();
        MainWindowFixture::TearDown();
    }

    wxString ConnectingTitle() const
    {
        return wxString("Norv Melodeck - Connecting to ") + wxString(board_->Name()) + "...";
    }
    // Keyboard Input, choosing the silent board; returns once the dialog has closed.
    void ChooseTheBoard()
    {
        dialog_test::ModalScript script([&](wxDialog& dlg) {
            wxChoice* list = static_cast<CTarvikDeviceDlg&>(dlg).GetDeviceList();
            for (unsigned i = 0; i < list->GetCount(); ++i) {
                if (list->GetString(i).Contains(wxString(board_->Name())))
                    dialog_test::ChooseEntry(list, static_cast<int>(i));
            }
            dialog_test::ClickButton(&dlg, wxID_OK);
        });
        Command(kKeyboardInput);
        EXPECT_EQ(script.Count(), 1);
    }

    test_support::ScopedHeldClock clock_;
    std::unique_ptr<tTestBoard> board_;
    std::promise<void> done_;
    std::future<void> watchdog_;
};

TEST_P(MainWindowConnectingTest, TheWindowKeepsBeatingAndSaysSoWhileTheConnectIsTried)
{
    ChooseTheBoard();
    EXPECT_TRUE(dlg_->IsConnecting()) << "the command returned with the attempt still under way";
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == ConnectingTitle(); }, 2000))
        << dlg_->GetTitle();
    gui_test::SaveScreenshot(gui_test::CaptureWindow(dlg_), "main-window-connecting");
    // From here on only the attempt runs: no dialog, no screenshot.
    gui_test::tHeartbeat beat;
    gui_test::PumpEvents(1000);
    EXPECT_TRUE(dlg_->IsConnecting());
    EXPECT_EQ(dlg_->GetTitle(), ConnectingTitle());
    EXPECT_TRUE(prompter_.messages.empty());

    // The time-outs run out: the outcome is reported as for any choice that
    // does not connect, from the event loop.
    clock_->Release();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return !dlg_->IsConnecting(); }, 15000));
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, "Could not connect to " + Narrow(board_->Name()) +
                                              ".\r\n\r\nPlease select a valid Tarvik Melodeck.");
    EXPECT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == "Norv Melodeck"; }, 1000))
        << dlg_->GetTitle();
    EXPECT_FALSE(engine().IsConnected());
    // Seconds of resets and reply waits ran on the worker; the goal (50 ms)
    // is measured by bench_link_loss, this bound only has to survive a
    // loaded machine.
    std::printf("longest gap between heartbeats: %.1f ms\n", beat.LongestGapMs());
    EXPECT_LT(beat.LongestGapMs(), 500.0);
}

TEST_P(MainWindowConnectingTest, DisconnectGivesUpTheConnectAtOnceAndReportsNothing)
{
    ChooseTheBoard();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == ConnectingTitle(); }, 2000))
        << dlg_->GetTitle();
    // Its time-outs are held: only the abandon can end the attempt.
    Command(kDisconnect);
    EXPECT_FALSE(dlg_->IsConnecting());
    EXPECT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == "Norv Melodeck"; }, 1000))
        << dlg_->GetTitle();
    gui_test::PumpEvents(200);
    EXPECT_TRUE(prompter_.messages.empty()) << "the user gave it up: nothing to warn about";
    EXPECT_FALSE(engine().IsConnected());
    EXPECT_TRUE(engine().GetLostDeviceName().empty()) << "nor is it looked for";
}

TEST_P(MainWindowConnectingTest, ClosingDuringTheConnectEndsTheWorkerWithoutItsTimeLimit)
{
    ChooseTheBoard();
    ASSERT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == ConnectingTitle(); }, 2000))
        << dlg_->GetTitle();
    // A worker left in the attempt would hold the close for the whole stop
    // limit (5 s) and then be given up; the abandon ends it at once.
    const auto began = std::chrono::steady_clock::now();
    dlg_->Close();
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
    dlg_ = nullptr;
    gui_test::PumpEvents(50);
    std::printf("closed during the connect in %.1f ms\n", ms);
    EXPECT_LT(ms, 2500.0);
    EXPECT_TRUE(std::filesystem::exists(settings_));
}

INSTANTIATE_TEST_SUITE_P(Routes, MainWindowConnectingTest,
                         testing::Values(tRoute::Adapter, tRoute::SerialPort), engine_test::RouteName);

} // namespace
