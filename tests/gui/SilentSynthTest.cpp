// The embedded synth as the chosen output when it cannot be heard: the main
// window says so, once per run, and not when another output is chosen.

#include "DialogTestSupport.h"
#include "GuiTestSupport.h"
#include "MainWindowFixture.h"
#include "app/MelodeckIds.h"
#include "midi/FluidSynthSink.h"
#include "ui/MidiDeviceDlg.h"

#include <gtest/gtest.h>

#include <wx/choice.h>

#include <memory>

using namespace melodeck_ids;
using midisys::tFluidSynthDevice;
using midisys::tFluidSynthSink;

namespace {

class SilentSynthTest : public MainWindowFixture {
protected:
    // A synth whose SoundFont is not there.
    std::shared_ptr<tFluidSynthDevice> SynthWithoutSoundFont() const
    {
        // The SoundFont path names a file in the fixture's folder that is never created, so the
        // synth starts without one.
        return std::make_shared<tFluidSynthDevice>(
            tFluidSynthSink::tOptions{(dir_ / "missing.sf2").string(), false, 48000});
    }

    // Picks the entry at index in the MIDI output dialog and confirms it. The script must have run
    // exactly once, and the call waits for the new output before returning.
    void ChooseMidiOutput(int index)
    {
        dialog_test::ModalScript script([index](wxDialog& dlg) {
            dialog_test::ChooseEntry(static_cast<CMidiDeviceDlg&>(dlg).GetDeviceList(), index);
            dialog_test::ClickButton(&dlg, wxID_OK);
        });
        Command(kMidiOutput);
        ASSERT_EQ(script.Count(), 1);
        WaitForOutput();
    }
};

// With the synth as the only device, starting the window must show one warning box that names the
// missing SoundFont, a package to install and the way out.
TEST_F(SilentSynthTest, WithoutASoundFontItSaysWhatToInstall)
{
    SetDevices({SynthWithoutSoundFont()});
    Start();
    ASSERT_EQ(prompter_.messages.size(), 1u);
    const auto& box = prompter_.messages[0];
    EXPECT_TRUE(box.text.Contains("no SoundFont")) << box.text;
    EXPECT_TRUE(box.text.Contains("timgm6mb-soundfont")) << box.text;
    EXPECT_TRUE(box.text.Contains("choose another MIDI output")) << box.text;
    EXPECT_EQ(box.caption, "Warning");
    EXPECT_TRUE(box.style & wxICON_WARNING);
}

TEST_F(SilentSynthTest, WithoutAnAudioOutputItGivesFluidSynthsReason)
{
    // A real SoundFont is needed so that the only failure left is the audio output; without one
    // the case is skipped.
    const std::string font = midisys::FindSynthSoundFont();
    if (font.empty())
        GTEST_SKIP() << "no General MIDI SoundFont installed";
    auto synth = std::make_shared<tFluidSynthDevice>(tFluidSynthSink::tOptions{font, true, 48000});
    SetDevices({synth});
    Start();
    const auto sink = synth->LastSink();
    ASSERT_TRUE(sink);
    // Where the sink did open audio, no warning is expected, so the case only checks machines
    // where it failed. There, FluidSynth's own problem text must appear inside the box.
    if (sink->HasAudioOutput())
        GTEST_SKIP() << "this machine has an audio output";
    ASSERT_EQ(prompter_.messages.size(), 1u);
    const wxString& text = prompter_.messages[0].text;
    EXPECT_TRUE(text.Contains("could not open an audio output")) << text;
    ASSERT_FALSE(sink->Problem().empty());
    EXPECT_TRUE(text.Contains(wxString::FromUTF8(sink->Problem()))) << text;
    EXPECT_TRUE(text.Contains("Choose another MIDI output")) << text;
    EXPECT_TRUE(prompter_.messages[0].style & wxICON_WARNING);
}

TEST_F(SilentSynthTest, OnlyTheChosenOutputCountsAndOnlyOncePerRun)
{
    SetDevices(
        {std::make_shared<midisys::tRecordingMidiDevice>(recording_, L"First"), SynthWithoutSoundFont()});
    Start();
    // Device 0, the recording output, is chosen at start, so the silent synth is not in use yet.
    EXPECT_TRUE(prompter_.messages.empty()) << "another output is in use";
    ChooseMidiOutput(1);
    EXPECT_EQ(prompter_.messages.size(), 1u);
    ChooseMidiOutput(0);
    // Switching away and back again must not warn a second time: the count stays at one for the
    // whole run.
    ChooseMidiOutput(1);
    EXPECT_EQ(prompter_.messages.size(), 1u);
}

} // namespace
