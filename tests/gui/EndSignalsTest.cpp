// An end signal (a logout, kill, Ctrl+C) while a modal dialog is open: the
// dialog is ended first, then the main window closes the normal way, and the
// settings are written. The signal is a real one, sent to this process and
// taken by the toolkit's event loop, as in the program.

#include "app/EndSignals.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckIds.h"
#include "app/NativeDialog.h"
#include "app/Prompter.h"
#include "engine/KeyboardEngine.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace melodeck_ids;
namespace fs = std::filesystem;

namespace {

// Raises the signal from inside the loop of the first modal dialog that
// opens. A dialog still open after a few seconds is ended by force, so that
// a program that does not end it fails the test instead of hanging it.
class tSignalWhenOpen : public wxModalDialogHook {
public:
    explicit tSignalWhenOpen(int signal) : signal_(signal)
    {
        Register();
        rescue_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Rescue(); });
    }
    ~tSignalWhenOpen() override { Unregister(); }

    int Opened() const { return opened_; }
    bool Rescued() const { return rescued_; }

protected:
    int Enter(wxDialog* dialog) override
    {
        // A file dialog passes the hooks twice; count it once.
        if (dialog == first_)
            return wxID_NONE;
        ++opened_;
        if (first_)
            return wxID_NONE;
        first_ = dialog;
        const int signal = signal_;
        wxTheApp->CallAfter([signal] { std::raise(signal); });
        rescue_.StartOnce(5000);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        if (dialog == first_)
            rescue_.Stop();
    }

private:
    void Rescue()
    {
        rescued_ = true;
        if (first_->IsModal())
            first_->EndModal(wxID_ABORT);
        else
            EndNativeDialog(*first_);
    }

    int signal_;
    wxDialog* first_ = nullptr;
    int opened_ = 0;
    bool rescued_ = false;
    wxTimer rescue_;
};

struct tCase {
    const char* dialog;
    int command;
    bool fileDialogs; // the platform's file dialogs instead of the scripted ones
    int signal;
};

class EndSignalTest : public MainWindowFixture, public ::testing::WithParamInterface<tCase> {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        CloseMainWindowOnEndSignals();
    }
    void TearDown() override
    {
        RestoreEndSignals();
        MainWindowFixture::TearDown();
    }
};

TEST_P(EndSignalTest, EndsTheDialogThenClosesTheWindowAndWritesTheSettings)
{
    const tCase& c = GetParam();
    Start();
    CDialogPrompter files;
    if (c.fileDialogs)
        dlg_->SetPrompter(&files);
    engine().SelectPreset(5);
    const wxWindowID id = dlg_->GetId();
    {
        tSignalWhenOpen signal(c.signal);
        Command(c.command);
        EXPECT_EQ(signal.Opened(), 1) << "no dialog may open once the end is under way";
        EXPECT_FALSE(signal.Rescued()) << "the dialog was left open";
    }
    // The window closes from the event loop once the command has returned.
    EXPECT_TRUE(gui_test::PumpUntil([&] { return wxWindow::FindWindowById(id) == nullptr; }, 5000));
    dlg_ = nullptr;
    std::ifstream in(settings_, std::ios::binary);
    const std::vector<char> written{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(written.size(), 21u);
    EXPECT_EQ(written[0], 5);
    EXPECT_TRUE(prompter_.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, EndSignalTest,
    ::testing::Values(tCase{"KeyboardInput", kKeyboardInput, false, SIGTERM},
                      tCase{"MidiOutput", kMidiOutput, false, SIGINT},
                      tCase{"Instruments", kInstruments, false, SIGHUP},
                      tCase{"Metronome", kMetronome, false, SIGTERM}, tCase{"About", kAbout, false, SIGINT},
                      tCase{"HelpErrorBox", kHelpTopics, false, SIGHUP},
                      tCase{"Open", kFileOpen, true, SIGTERM}, tCase{"SaveAs", kFileSaveAs, true, SIGHUP}),
    [](const ::testing::TestParamInfo<tCase>& info) { return std::string(info.param.dialog); });

} // namespace
