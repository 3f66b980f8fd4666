// Opening the MIDI output without holding anybody up: the engine lets go of
// its lock while a device opens and swaps the stream in only when no other
// open or close came in between; the opener runs the opens on a thread of
// its own, reports each before and after, and opens only the newest request.

#include "engine/OutputOpener.h"
#include "engine/KeyboardEngine.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "tests/support/GatedMidiDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using test_support::tGatedMidiDevice;

constexpr uint8_t kProgramChange = 0xC0;

// Runs f on another thread; false when it has not returned within 5 s (it
// waited on something it should not have), after which the test cannot go on.
template <typename F> bool ReturnsPromptly(F f)
{
    auto done = std::async(std::launch::async, f);
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

class OutputOpening : public ::testing::Test {
protected:
    std::shared_ptr<midisys::tMidiRecording> slowHeard = std::make_shared<midisys::tMidiRecording>();
    std::shared_ptr<midisys::tMidiRecording> quickHeard = std::make_shared<midisys::tMidiRecording>();
    std::shared_ptr<tGatedMidiDevice> slow = std::make_shared<tGatedMidiDevice>(slowHeard, L"Slow synth");
    std::shared_ptr<midisys::tRecordingMidiDevice> quick =
        std::make_shared<midisys::tRecordingMidiDevice>(quickHeard, L"Quick port");
    midisys::ScopedMidiDevices devices{{slow, quick}};
};

TEST_F(OutputOpening, TheEngineIsFreeWhileADeviceOpensAndTheDeviceGetsWhatChangedMeanwhile)
{
    CKeyboardEngine engine;
    slow->Hold();
    auto opened = std::async(std::launch::async, [&] { return engine.OpenMidiOutput(0); });
    ASSERT_TRUE(slow->WaitBegun(1));
    // What the window does meanwhile: none of it may wait for the device.
    const bool free = ReturnsPromptly([&] {
        engine.SelectPreset(3);
        engine.SetOutputVolume(100);
        engine.PlayScreenKey(0, true);
        engine.PlayScreenKey(0, false);
        (void)engine.GetSnapshot();
    });
    slow->Release();
    ASSERT_TRUE(free) << "the engine's lock was held while the device opened";
    ASSERT_TRUE(opened.get());
    EXPECT_TRUE(engine.IsOpen());
    const auto programs = slowHeard->WithStatus(kProgramChange);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].Data1(), engine.GetPresets()[3]);
}

TEST_F(OutputOpening, AnOpenOrCloseMeanwhileWinsOverTheSlowOpen)
{
    const struct {
        const char* what;
        bool openQuick; // else close
    } cases[] = {{"another device opened", true}, {"the output closed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        slowHeard->Clear();
        quickHeard->Clear();
        CKeyboardEngine engine;
        slow->Hold();
        const int begun = slow->Begun();
        auto opened = std::async(std::launch::async, [&] { return engine.OpenMidiOutput(0); });
        ASSERT_TRUE(slow->WaitBegun(begun + 1));
        if (c.openQuick)
            EXPECT_TRUE(engine.OpenMidiOutput(1));
        else
            engine.CloseMidiOutput();
        slow->Release();
        EXPECT_FALSE(opened.get());
        EXPECT_FALSE(slow->LastSinkInUse()) << "the late stream is closed, not leaked";
        EXPECT_EQ(engine.IsOpen(), c.openQuick);
        engine.SelectPreset(5);
        EXPECT_TRUE(slowHeard->Messages().empty());
        EXPECT_EQ(quickHeard->WithStatus(kProgramChange).empty(), !c.openQuick);
    }
}

// The reports of an opener, as a window would queue them.
class tReports {
public:
    void Add(const COutputOpener::tProgress& p)
    {
        std::lock_guard<std::mutex> g(lock_);
        std::string line =
            (p.done ? (p.opened ? "opened " : "failed ") : "opening ") + std::to_string(p.request) + " ";
        for (wchar_t c : p.name)
            line += static_cast<char>(c);
        lines_.push_back(line);
        added_.notify_all();
    }
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return added_.wait_for(lock, std::chrono::seconds(5), [&] { return lines_.size() >= count; });
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }

private:
    std::mutex lock_;
    std::condition_variable added_;
    std::vector<std::string> lines_;
};

TEST_F(OutputOpening, TheOpenerReportsEachOpenAndOpensOnlyTheNewestRequestWaiting)
{
    CKeyboardEngine engine;
    tReports reports;
    COutputOpener opener(engine, [&](const COutputOpener::tProgress& p) { reports.Add(p); });
    ASSERT_TRUE(opener.Start());
    slow->Hold();
    uint64_t first = 0;
    uint64_t last = 0;
    // Posting never waits for the device.
    ASSERT_TRUE(ReturnsPromptly([&] {
        first = opener.Post(0);
        ASSERT_TRUE(slow->WaitBegun(1));
        opener.Post(0); // overtaken while waiting: never opened
        opener.Post(7); // no such device: the output closes
        last = opener.Post(1);
    }));
    ASSERT_TRUE(reports.WaitFor(1));
    slow->Release();
    ASSERT_TRUE(reports.WaitFor(4));
    EXPECT_EQ(reports.Lines(), (std::vector<std::string>{"opening " + std::to_string(first) + " Slow synth",
                                                         "opened " + std::to_string(first) + " Slow synth",
                                                         "opening " + std::to_string(last) + " Quick port",
                                                         "opened " + std::to_string(last) + " Quick port"}));
    EXPECT_EQ(slow->Begun(), 1);
    EXPECT_EQ(opener.Stop(5000), COutputOpener::tStopResult::Ended);
    EXPECT_EQ(opener.Post(0), 0u) << "nothing serves a request once stopped";
    EXPECT_TRUE(engine.IsOpen());
}

TEST_F(OutputOpening, AFailedOpenIsReportedAndStopWaitsForTheOpenUnderWay)
{
    CKeyboardEngine engine;
    tReports reports;
    COutputOpener opener(engine, [&](const COutputOpener::tProgress& p) { reports.Add(p); });
    ASSERT_TRUE(opener.Start());
    quick->SetFailOpen(true);
    const uint64_t failing = opener.Post(1);
    ASSERT_TRUE(reports.WaitFor(2));
    EXPECT_EQ(reports.Lines()[1], "failed " + std::to_string(failing) + " Quick port");
    EXPECT_FALSE(engine.IsOpen());

    slow->Hold();
    opener.Post(0);
    ASSERT_TRUE(slow->WaitBegun(1));
    opener.Post(1); // waiting: dropped by the stop
    auto stopped = std::async(std::launch::async, [&] { return opener.Stop(5000); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "the stop waits for the open under way";
    slow->Release();
    EXPECT_EQ(stopped.get(), COutputOpener::tStopResult::Ended);
    EXPECT_TRUE(engine.IsOpen());
    EXPECT_EQ(reports.Lines().size(), 4u);
}

} // namespace
