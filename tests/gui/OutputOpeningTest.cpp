// A MIDI output slow to open (a sound server's open limit, a SoundFont to
// load) at start-up and when chosen: the window's loop goes on meanwhile, its
// title says "Opening NAME…", then the result: the output plays, or the title
// names the failure.

#include "DialogTestSupport.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckIds.h"
#include "engine/KeyboardEngine.h"
#include "support/GatedMidiDevice.h"
#include "ui/MidiDeviceDlg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace melodeck_ids;
using test_support::tGatedMidiDevice;

namespace {

// Long enough that a window waiting for the open would miss dozens of beats.
constexpr int kHeldMs = 1000;
// The goal is 50 ms (bench_output_open measures it); this bound only has to
// survive a loaded machine, and a window that waited would show the whole hold.
constexpr double kLongestGapMs = 500.0;

const wxString kOpeningTitle = wxString("Norv Melodeck - Opening Slow synth") + wxString(L"\u2026");

class OutputOpeningTest : public MainWindowFixture {
protected:
    std::shared_ptr<midisys::tMidiRecording> slowHeard_ = std::make_shared<midisys::tMidiRecording>();
    std::shared_ptr<tGatedMidiDevice> slow_ = std::make_shared<tGatedMidiDevice>(slowHeard_, L"Slow synth");

    // Holds the open for kHeldMs while the window goes on; the longest gap of its loop.
    double HoldWhileTheWindowBeats()
    {
        gui_test::tHeartbeat beat;
        EXPECT_TRUE(gui_test::PumpUntil([&] { return dlg_->GetTitle() == kOpeningTitle; }, 5000))
            << dlg_->GetTitle();
        gui_test::PumpEvents(kHeldMs);
        EXPECT_TRUE(dlg_->IsOpeningOutput());
        EXPECT_EQ(dlg_->GetTitle(), kOpeningTitle);
        EXPECT_GT(beat.Beats(), kHeldMs / 10 / 4) << "the window's timer kept firing";
        slow_->Release();
        WaitForOutput();
        std::printf("longest gap of the window's loop while the output opened: %.1f ms\n",
                    beat.LongestGapMs());
        return beat.LongestGapMs();
    }
};

TEST_F(OutputOpeningTest, StartingWithASlowOutputTheWindowShowsAndSaysItIsOpening)
{
    SetDevices({slow_});
    slow_->Hold();
    Start(true, false);
    EXPECT_LT(HoldWhileTheWindowBeats(), kLongestGapMs);
    EXPECT_EQ(dlg_->GetTitle(), "Norv Melodeck");
    EXPECT_TRUE(engine().IsOpen());
    // It plays: the engine's program went out once it opened, and a key does.
    EXPECT_FALSE(slowHeard_->WithStatus(0xC0).empty());
    engine().PlayScreenKey(0, true);
    EXPECT_FALSE(slowHeard_->WithStatus(0x90).empty());
    engine().PlayScreenKey(0, false);
}

TEST_F(OutputOpeningTest, ChoosingASlowOutputTheWindowGoesOnAndThenSaysHowItEnded)
{
    const struct {
        const char* what;
        bool fails;
        const char* title;
    } cases[] = {
        {"opens", false, "Norv Melodeck"},
        {"fails", true, "Norv Melodeck - Could not open Slow synth"},
    };
    SetDevices({std::make_shared<midisys::tRecordingMidiDevice>(recording_, L"First"), slow_});
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        slow_->SetFailOpen(c.fails);
        slow_->Hold();
        dialog_test::ModalScript script([](wxDialog& dlg) {
            dialog_test::ChooseEntry(static_cast<CMidiDeviceDlg&>(dlg).GetDeviceList(), 1);
            dialog_test::ClickButton(&dlg, wxID_OK);
        });
        Command(kMidiOutput);
        ASSERT_EQ(script.Count(), 1);
        EXPECT_LT(HoldWhileTheWindowBeats(), kLongestGapMs);
        EXPECT_EQ(dlg_->GetTitle(), c.title);
        EXPECT_EQ(engine().IsOpen(), !c.fails);
    }
    // Choosing again clears the failure.
    dialog_test::ModalScript script([](wxDialog& dlg) {
        dialog_test::ChooseEntry(static_cast<CMidiDeviceDlg&>(dlg).GetDeviceList(), 0);
        dialog_test::ClickButton(&dlg, wxID_OK);
    });
    Command(kMidiOutput);
    WaitForOutput();
    EXPECT_EQ(dlg_->GetTitle(), "Norv Melodeck");
    EXPECT_TRUE(engine().IsOpen());
}

} // namespace
