// The engine and its worker thread against the board emulator with real
// threads: touches, buttons, slider and wheel become MIDI, refused boards end
// disconnected, and shut-down during a connection attempt ends in time.

#include "engine/KeyboardWorker.h"
#include "link/VirtualAdapters.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "tests/engine/RecordingKeyTarget.h"
#include "tests/integration/EngineTestBoard.h"
#include "tests/support/BoardsimTestHelpers.h"
#include "tests/support/WaitLogClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using engine_test::tRoute;
using engine_test::tTestBoard;

constexpr unsigned kKeyC = 5;     // touch channel of key C
constexpr unsigned kKeyE = 7;     // of key E
constexpr unsigned kButton7 = 31; // of instrument button 7

using engine_test::WaitUntil;

class EngineOnTheEmulator : public ::testing::TestWithParam<tRoute> {
protected:
    EngineOnTheEmulator()
    {
        virtual_adapters::SetDirectory(folder.Path() + "/adapters");
        worker.engine.SetNotifyWindow(&keys);
        EXPECT_TRUE(worker.engine.OpenMidiOutput(0));
        EXPECT_TRUE(thread.Start(worker));
    }
    ~EngineOnTheEmulator() override
    {
        thread.Stop();
        virtual_adapters::SetDirectory("");
    }

    std::unique_ptr<tTestBoard> MakeBoard(const boardsim::tBoardIdentity& identity = {}, bool running = true)
    {
        return std::make_unique<tTestBoard>(identity, GetParam(), "ENG0001", running);
    }

    size_t Count(uint8_t status, uint8_t data1) const
    {
        size_t n = 0;
        for (const auto& m : recording->WithStatus(status))
            n += m.Data1() == data1 ? 1 : 0;
        return n;
    }

    // Turns the wheel in steps the tempo dial accepts until `done` holds.
    bool TurnWheel(tTestBoard& board, int step, const std::function<bool()>& done)
    {
        for (int i = 0; i < 400 && !done(); ++i) {
            wheel_ = (wheel_ + step + 360) % 360;
            board.Board().SetWheel(unsigned(wheel_));
            std::this_thread::sleep_for(std::chrono::milliseconds(12));
        }
        return done();
    }

    boardsim_test::tTempFolder folder;
    std::shared_ptr<midisys::tMidiRecording> recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices{{std::make_shared<midisys::tRecordingMidiDevice>(recording)}};
    RecordingKeyTarget keys;
    CKeyboardWorker worker;
    CKeyboardWorkerThread thread;

private:
    int wheel_ = 0;
};

TEST_P(EngineOnTheEmulator, PlaysTouchesButtonsSliderAndWheel)
{
    auto board = MakeBoard();
    CKeyboardEngine& engine = worker.engine;
    ASSERT_TRUE(thread.RequestConnect(board->Name()));
    EXPECT_EQ(engine.GetConnectedDeviceName(), board->Name());
    EXPECT_FLOAT_EQ(engine.GetFirmwareVersion(), 1.10f);
    keys.Take();

    // A key: one note on and one key-down however long it is held; its release the same.
    board->Board().SetTouch(kKeyC, true);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x90, 60) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Count(0x90, 60), 1u);
    board->Board().SetTouch(kKeyC, false);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x80, 60) == 1; }));
    board->Board().SetTouch(kKeyE, true);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x90, 64) == 1; }));
    board->Board().SetTouch(kKeyE, false);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x80, 64) == 1 && keys.Holds("up 55"); }));
    EXPECT_EQ(keys.Take(), (std::vector<std::string>{"down 51", "up 51", "down 55", "up 55"}));

    // A held button sends its program change once, however long it is held
    // (the key pressed meanwhile makes passes of its own).
    board->Board().SetTouch(kButton7, true);
    ASSERT_TRUE(WaitUntil([&] { return Count(0xC0, 65) >= 1; }));
    EXPECT_EQ(engine.GetPresetIndex(), 6);
    board->Board().SetTouch(kKeyC, true);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x90, 60) == 2u; }));
    board->Board().SetTouch(kKeyC, false);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x80, 60) == 2u && keys.Holds("up 51"); }));
    EXPECT_EQ(Count(0xC0, 65), 1u);
    board->Board().SetTouch(kButton7, false);
    keys.Take();

    // The slider at its near end drives the modulation to the top.
    board->Board().SetSlider(0);
    ASSERT_TRUE(WaitUntil([&] { return engine.GetEffectValue() == 127; }));
    const auto modulation = recording->WithStatus(0xB0);
    ASSERT_FALSE(modulation.empty());
    EXPECT_EQ(modulation.back().Data1(), 1);
    EXPECT_EQ(modulation.back().Data2(), 127);

    // The wheel turned up starts the metronome, further up re-times it, and
    // back to its bottom stop silences it.
    ASSERT_TRUE(TurnWheel(*board, -10, [&] { return engine.GetTempo() >= 60; }));
    EXPECT_TRUE(engine.IsMetronomePlaying());
    ASSERT_TRUE(WaitUntil([&] { return recording->WithStatus(0x99).size() >= 2; }));
    ASSERT_TRUE(TurnWheel(*board, -10, [&] { return engine.GetTempo() >= 150; }));
    EXPECT_TRUE(engine.IsMetronomePlaying());
    ASSERT_TRUE(TurnWheel(*board, 10, [&] { return engine.GetTempo() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return !engine.IsMetronomePlaying(); }));

    thread.RequestDisconnect();
    EXPECT_FALSE(engine.IsConnected());
    EXPECT_EQ(engine.GetConnectedDeviceName(), L"");
    EXPECT_EQ(engine.GetFirmwareVersion(), 0.0f);
    EXPECT_EQ(keys.Take(), std::vector<std::string>{"release all"});
}

TEST_P(EngineOnTheEmulator, AnUntouchedBoardPlaysWithoutModulation)
{
    // Nobody has moved the emulator's slider: the first notes of a run must
    // not come with vibrato.
    auto board = MakeBoard();
    ASSERT_TRUE(thread.RequestConnect(board->Name()));
    // Long enough for the slider's smoothing to settle on whatever the board reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    board->Board().SetTouch(kKeyC, true);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x90, 60) == 1; }));

    EXPECT_EQ(worker.engine.GetEffectValue(), 0);
    for (const auto& m : recording->WithStatus(0xB0)) {
        if (m.Data1() == 1) {
            EXPECT_EQ(m.Data2(), 0) << "modulation sent with a slider at rest";
        }
    }
}

TEST_P(EngineOnTheEmulator, ConnectedTheWorkerPassesOnlyWhenTheBoardsSampleChanges)
{
    test_support::tWaitLogClock clock;
    sys::iClock* previous = sys::SetClock(&clock);
    auto board = MakeBoard();
    // The worker rests until the request wakes it.
    ASSERT_TRUE(thread.RequestConnect(board->Name()));
    // The board streams 200 samples a second, all alike while nothing is
    // touched: once the slider's smoothing has settled, nothing wakes the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const size_t idleFrom = clock.WaitsOfThreadThatWaited(kWorkerIdlePassMs).size();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const size_t idleTo = clock.WaitsOfThreadThatWaited(kWorkerIdlePassMs).size();
    // A touch changes the sample: a pass, and the note.
    board->Board().SetTouch(kKeyC, true);
    const bool played = WaitUntil([&] { return !recording->WithStatus(0x90).empty(); });
    // Everything that calls through the clock stops before it goes.
    thread.Stop();
    board.reset();
    sys::SetClock(previous);

    EXPECT_LE(idleTo - idleFrom, 1u) << "passes over half a second of an idle board";
    EXPECT_TRUE(played);
    const auto waits = clock.WaitsOfThreadThatWaited(kWorkerIdlePassMs);
    ASSERT_GT(waits.size(), idleTo);
    EXPECT_TRUE(waits[idleTo].came) << "the touch's sample ended the rest";
    for (size_t i = idleFrom; i < idleTo; ++i)
        EXPECT_EQ(waits[i].ms, kWorkerIdlePassMs) << "wait " << i;
}

TEST_P(EngineOnTheEmulator, RefusesABoardOfAnotherShapeAndEndsDisconnected)
{
    boardsim::tBoardIdentity otherType;
    otherType.boardType = 3;
    boardsim::tBoardIdentity fewerChannels;
    fewerChannels.channelCount = 31;
    boardsim::tBoardIdentity moreSliders;
    moreSliders.sliderCount = 3;
    moreSliders.sliderMembers.push_back({20, 21});
    const std::pair<const char*, boardsim::tBoardIdentity> cases[] = {
        {"board type 3", otherType}, {"31 channels", fewerChannels}, {"3 sliders", moreSliders}};
    for (const auto& [what, identity] : cases) {
        auto board = MakeBoard(identity);
        EXPECT_FALSE(thread.RequestConnect(board->Name())) << what;
        EXPECT_FALSE(worker.engine.IsConnected()) << what;
        EXPECT_EQ(worker.engine.GetConnectedDeviceName(), L"") << what;
        EXPECT_EQ(worker.engine.GetFirmwareVersion(), 0.0f) << what;
    }
    // A name the enumeration does not list opens nothing.
    EXPECT_FALSE(thread.RequestConnect(L"NOSUCHBOARD"));
    EXPECT_FALSE(thread.RequestConnect(L""));
}

TEST_P(EngineOnTheEmulator, ConnectingToTheBoardInUseReconnectsIt)
{
    auto board = MakeBoard();
    ASSERT_TRUE(thread.RequestConnect(board->Name()));
    // The engine disconnects first, so the same board connects again and plays.
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(thread.RequestConnect(board->Name())) << attempt;
        EXPECT_EQ(worker.engine.GetConnectedDeviceName(), board->Name());
        board->Board().SetTouch(kKeyC, true);
        ASSERT_TRUE(WaitUntil([&] { return Count(0x90, 60) == size_t(attempt) + 1; })) << attempt;
        board->Board().SetTouch(kKeyC, false);
        ASSERT_TRUE(WaitUntil([&] { return Count(0x80, 60) == size_t(attempt) + 1; })) << attempt;
    }
}

TEST_P(EngineOnTheEmulator, ShutDownDuringAConnectionAttemptEndsWithinTheLimits)
{
    // The line is there but no board answers: the attempt runs into its time-outs.
    auto silent = MakeBoard({}, false);
    auto attempt = std::async(std::launch::async, [&] { return thread.RequestConnect(silent->Name()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thread.Stop(), CKeyboardWorkerThread::tStopResult::Ended);
    EXPECT_EQ(thread.ExitCode(), kWorkerExitCode);
    EXPECT_FALSE(attempt.get());
    EXPECT_FALSE(worker.engine.IsConnected());
}

// Unplugged during a held note, then plugged in again under the same name.
TEST_P(EngineOnTheEmulator, ABoardThatGoesAwayIsLetGoAndTakenBackWhenItReturns)
{
    const std::string link = folder.Path() + "/board-line";
    auto board = std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, GetParam(), "ENG0001", true, link);
    const std::wstring name = board->Name();
    ASSERT_TRUE(thread.RequestConnect(name));
    board->Board().SetTouch(kKeyC, true);
    ASSERT_TRUE(WaitUntil([&] { return Count(0x90, 60) == 1 && keys.Holds("down 51"); }));
    keys.Take();
    recording->Clear();

    board->Vanish();
    ASSERT_TRUE(WaitUntil([&] { return worker.engine.GetConnectedDeviceName().empty(); }));
    EXPECT_FALSE(worker.engine.IsConnected());
    EXPECT_EQ(worker.engine.GetLostDeviceName(), name);
    EXPECT_EQ(Count(0xB0, 123), 1u) << "the held note is silenced";
    EXPECT_EQ(keys.Take(), std::vector<std::string>{"release all"});

    board = std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, GetParam(), "ENG0001", true, link);
    ASSERT_EQ(board->Name(), name);
    ASSERT_TRUE(WaitUntil([&] { return worker.engine.GetConnectedDeviceName() == name; }));
    EXPECT_TRUE(worker.engine.IsConnected());
    EXPECT_EQ(worker.engine.GetLostDeviceName(), L"");
    board->Board().SetTouch(kKeyE, true);
    EXPECT_TRUE(WaitUntil([&] { return Count(0x90, 64) == 1; })) << "plays again";
}

INSTANTIATE_TEST_SUITE_P(Routes, EngineOnTheEmulator, ::testing::Values(tRoute::Adapter, tRoute::SerialPort),
                         engine_test::RouteName);

} // namespace
