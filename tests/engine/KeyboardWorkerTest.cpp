#include "engine/KeyboardWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/RecordingKeyTarget.h"
#include "link/VirtualAdapters.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/StreamClock.h"
#include "sys/Clock.h"
#include "tests/support/BoardsimTestHelpers.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/HeldClock.h"
#include "tests/support/StuckTransport.h"
#include "tests/support/WaitLogClock.h"

namespace {

// Windows ends a worker that does not stop with TerminateThread; a POSIX
// thread cannot be ended from outside and is left running.
#ifdef _WIN32
constexpr bool kPlatformTerminatesWorkers = true;
#else
constexpr bool kPlatformTerminatesWorkers = false;
#endif

// Virtual time for every thread, except that the worker thread's sleeps and
// waits hang, once the condition given to Jam holds, until released: a
// worker that does not end.
class tJammingClock : public sys::iClock {
public:
    uint32_t TickCount() override { return now_.load(); }
    void Sleep(uint32_t ms) override
    {
        if (std::this_thread::get_id() == tester_) {
            // The stop's limit runs from its disconnect request on: the
            // tester's time moves only once the worker has served it and
            // hung, however the threads happen to be scheduled.
            if (Armed())
                WaitUntilStuck();
        } else if (JamsHere()) {
            // The jammed thread waits outside every lock: where the platform
            // terminates an abandoned worker, it must not die holding one.
            while (!released_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        now_ += ms;
    }
    void Yield() override {}
    // The worker's pause between passes is a wait for its wake signal: it
    // hangs there just the same, before it could see a notice.
    bool WaitFor(uint32_t ms, const sys::tReadyWait& wait) override
    {
        if (JamsHere()) {
            while (!released_.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (std::this_thread::get_id() != tester_) {
            // The worker's pauses take a little real time and none of the
            // shared clock's: at its real-time priority it can run many idle
            // passes while the tester is off the processor, and each would
            // use up the stop's time limit before the stop has even asked.
            if (wait(0))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return wait(0);
        }
        return sys::iClock::WaitFor(ms, wait);
    }

    void Jam(std::function<bool()> when)
    {
        std::lock_guard<std::mutex> g(lock_);
        jamWhen_ = std::move(when);
    }
    void Release() { released_ = true; }
    uint32_t StuckAt()
    {
        std::lock_guard<std::mutex> g(lock_);
        return stuckAt_;
    }
    bool WaitUntilStuck()
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(10), [this] { return stuck_ > 0; });
    }

private:
    bool Armed()
    {
        std::lock_guard<std::mutex> g(lock_);
        return jamWhen_ && !released_.load();
    }
    bool JamsHere()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (released_.load() || !jamWhen_ || std::this_thread::get_id() == tester_ || !jamWhen_())
            return false;
        if (stuck_++ == 0)
            stuckAt_ = now_.load();
        changed_.notify_all();
        return true;
    }

    std::atomic<uint32_t> now_{1000};
    std::thread::id tester_ = std::this_thread::get_id();
    std::mutex lock_;
    std::condition_variable changed_;
    std::function<bool()> jamWhen_;
    std::atomic<bool> released_{false};
    int stuck_ = 0;
    uint32_t stuckAt_ = 0;
};

namespace engine_test_wait {
// Real time, bounded: true once done() holds.
bool Until(const std::function<bool()>& done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
} // namespace engine_test_wait

// On the fake clock a waiting loop's time runs as fast as the loop spins, so
// a stop could use up its limit before the worker thread is even scheduled.
// Tests that are not about the limit stop without one.
constexpr uint32_t kWithoutLimit = UINT32_MAX;

class KeyboardWorkerTest : public testing::Test {
protected:
    KeyboardWorkerTest()
    {
        virtual_adapters::SetDirectory(folder.Path() + "/adapters");
        worker.engine.SetNotifyWindow(&keys);
        EXPECT_TRUE(worker.engine.OpenMidiOutput(0));
        recording->Clear();
    }
    ~KeyboardWorkerTest() override { virtual_adapters::SetDirectory(""); }

    boardsim_test::tTempFolder folder;
    std::shared_ptr<midisys::tMidiRecording> recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices{{std::make_shared<midisys::tRecordingMidiDevice>(recording)},
                                       std::make_shared<midisys::tVirtualStreamClock>()};
    RecordingKeyTarget keys;
    CKeyboardWorker worker;
};

TEST(KeyboardThreadProc, ANullBlockReturnsAtOnce)
{
    EXPECT_EQ(KeyboardThreadProc(nullptr), kWorkerExitCode);
}

TEST_F(KeyboardWorkerTest, AStopFlagSetBeforehandEndsBeforeAnyPass)
{
    worker.stopRequest.Set();
    worker.disconnectRequest.Set();
    EXPECT_EQ(KeyboardThreadProc(&worker), kWorkerExitCode);
    EXPECT_EQ(worker.disconnectRequest.Get(), 1) << "no pass ran";
}

TEST_F(KeyboardWorkerTest, StopDisconnectsThenEndsTheWorker)
{
    sys::ScopedFakeClock clock;
    CKeyboardWorkerThread thread;
    ASSERT_TRUE(thread.Start(worker));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(thread.Stop(kWithoutLimit), CKeyboardWorkerThread::tStopResult::Ended);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ExitCode(), kWorkerExitCode);
    // The disconnect went through the engine: all notes off, keys released.
    EXPECT_EQ(keys.Take(), std::vector<std::string>{"release all"});
    const auto cc = recording->WithStatus(0xB0);
    ASSERT_EQ(cc.size(), 1u);
    EXPECT_EQ(cc[0].Data1(), 123);
    EXPECT_EQ(thread.Stop(), CKeyboardWorkerThread::tStopResult::NotRunning);
}

TEST_F(KeyboardWorkerTest, RequestsForABoardNotListedAreServedAndFail)
{
    sys::ScopedFakeClock clock;
    CKeyboardWorkerThread thread;
    EXPECT_FALSE(thread.RequestConnect(L"A1")) << "no worker to serve it";
    ASSERT_TRUE(thread.Start(worker));
    EXPECT_FALSE(thread.RequestConnect(L""));
    EXPECT_FALSE(thread.RequestConnect(L"NOT-ATTACHED"));
    EXPECT_FALSE(worker.connects.IsPending());
    EXPECT_EQ(worker.engine.GetConnectedDeviceName(), L"");
    EXPECT_EQ(worker.engine.GetFirmwareVersion(), 0.0f);
    EXPECT_EQ(thread.Stop(kWithoutLimit), CKeyboardWorkerThread::tStopResult::Ended);
}

TEST_F(KeyboardWorkerTest, WithoutABoardTheWorkerRestsAndEachRequestWakesIt)
{
    test_support::tWaitLogClock clock;
    sys::iClock* previous = sys::SetClock(&clock);
    std::vector<test_support::tWaitLogClock::tWait> waits;
    {
        CKeyboardWorkerThread thread;
        ASSERT_TRUE(thread.Start(worker));
        // A notice given before the worker's first wait is kept for it.
        EXPECT_FALSE(thread.RequestConnect(L"NOT-ATTACHED"));
        thread.RequestDisconnect();
        EXPECT_EQ(thread.Stop(), CKeyboardWorkerThread::tStopResult::Ended);
        waits = clock.WaitsOfThreadThatWaited(kWorkerIdlePassMs);
    }
    sys::SetClock(previous);

    // Nothing to read and no board lost, so no pass is due at all; the
    // connect, the disconnect, and the stop's disconnect and stop each ended
    // a wait by their notice.
    ASSERT_FALSE(waits.empty());
    size_t woken = 0;
    for (const auto& w : waits) {
        EXPECT_EQ(w.ms, kWorkerIdlePassMs);
        woken += w.came ? 1 : 0;
    }
    EXPECT_EQ(woken, 4u);
}

TEST_F(KeyboardWorkerTest, AWorkerThatDoesNotEndIsGivenUpAfterFiveSeconds)
{
    tJammingClock clock;
    sys::iClock* previous = sys::SetClock(&clock);
    {
        // Once shut-down's disconnect has been served (all notes off went
        // out), the worker hangs in its pause and never sees the stop flag.
        clock.Jam([this] { return !recording->WithStatus(0xB0).empty(); });
        CKeyboardWorkerThread thread;
        ASSERT_TRUE(thread.Start(worker));
        // Both threads advance the shared virtual clock, so only the stop's own
        // span is a firm lower bound; the jam time bounds it from above.
        const uint32_t stopBegan = clock.TickCount();
        EXPECT_EQ(thread.Stop(), CKeyboardWorkerThread::tStopResult::Abandoned);
        EXPECT_GE(clock.TickCount() - stopBegan, kWorkerStopTimeoutMs);
        ASSERT_TRUE(clock.WaitUntilStuck());
        const uint32_t waited = clock.TickCount() - clock.StuckAt();
        EXPECT_LT(waited, kWorkerStopTimeoutMs + 50);
        EXPECT_EQ(thread.ExitCode(), kWorkerTerminatedExitCode);

        // Set free, an abandoned worker the platform could not terminate still
        // ends on its own at the stop flag; a terminated one stays terminated.
        clock.Release();
        const uint32_t finalCode = kPlatformTerminatesWorkers ? kWorkerTerminatedExitCode : kWorkerExitCode;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (thread.ExitCode() != finalCode && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(thread.ExitCode(), finalCode);
    }
    sys::SetClock(previous);
}

TEST_F(KeyboardWorkerTest, AWorkerStuckInsideTheDisconnectIsGivenUpWithinTheSameFiveSeconds)
{
    auto script = std::make_shared<FakeTransportScript>();
    script->SetAdapters({L"A1"});
    script->SetResponder(FakeBoard{}.Responder());
    auto gate = std::make_shared<tTransportGate>();
    tGateClock clock(gate);
    sys::iClock* previous = sys::SetClock(&clock);
    // Like the program's block, it is left to the process while the worker may still use it.
    auto stuck = std::make_unique<CKeyboardWorker>(StuckOnClose(script->Factory(), gate, script));
    CKeyboardWorkerThread thread;
    ASSERT_TRUE(thread.Start(*stuck));
    ASSERT_TRUE(thread.RequestConnect(L"A1"));

    // The board's driver never returns from closing the line. The stop runs
    // on a thread of its own, so that one that never returns fails the test
    // instead of hanging it.
    gate->Shut();
    std::atomic<uint32_t> began{0};
    // The worker's and the reader's own sleeps would move the shared virtual
    // time too, by as much as the scheduler lets them: the stop is timed on
    // the stopping thread's time alone.
    auto stopping = std::async(std::launch::async, [&] {
        clock.SetWaitingThread(std::this_thread::get_id());
        clock.OnlyTheWaitingThreadMovesTime();
        began = clock.TickCount();
        return thread.Stop();
    });
    const bool returned = stopping.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const uint32_t spent = clock.TickCount() - began;
    EXPECT_TRUE(gate->IsStuck()) << "the worker never reached the stuck call";
    gate->Open();
    EXPECT_TRUE(returned) << "the stop waited for the disconnect without limit";
    EXPECT_EQ(stopping.get(), CKeyboardWorkerThread::tStopResult::Abandoned);
    // One limit from the disconnect request on, not one per step.
    EXPECT_GE(spent, kWorkerStopTimeoutMs);
    EXPECT_LE(spent, kWorkerStopTimeoutMs + 10);

    // Set free, a worker the platform could not terminate ends at the stop flag.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (thread.ExitCode() != kWorkerExitCode && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (thread.ExitCode() != kWorkerExitCode)
        (void)stuck.release();
    sys::SetClock(previous);
}

// The connect requests a window posts without waiting: what the worker takes
// and how each request ends.
TEST(ConnectRequests, TheNewestWantedRequestIsTakenAndEachEndsOnce)
{
    using tOutcome = tConnectRequests::tOutcome;
    struct tCase {
        const char* what;
        std::function<void(tConnectRequests&)> before; // posts and cancels before the worker looks
        bool taken;
        uint64_t number;
        const wchar_t* name;
        bool wanted;
    };
    const tCase cases[] = {
        {"one request", [](tConnectRequests& r) { r.Post(L"A1"); }, true, 1, L"A1", true},
        {"a newer one overtakes",
         [](tConnectRequests& r) {
             r.Post(L"A1");
             r.Post(L"COM3");
         },
         true, 2, L"COM3", true},
        {"cancelled before its turn",
         [](tConnectRequests& r) {
             r.Post(L"A1");
             r.Cancel();
         },
         true, 1, L"A1", false},
        {"a cancel covers only what came before it",
         [](tConnectRequests& r) {
             r.Post(L"A1");
             r.Cancel();
             r.Post(L"A2");
         },
         true, 2, L"A2", true},
        {"nothing posted", [](tConnectRequests&) {}, false, 0, L"", false},
        {"forgotten",
         [](tConnectRequests& r) {
             r.Post(L"A1");
             r.Clear();
         },
         false, 0, L"", false},
    };
    for (const tCase& c : cases) {
        tConnectRequests requests;
        c.before(requests);
        uint64_t number = 0;
        std::wstring name;
        ASSERT_EQ(requests.Take(number, name), c.taken) << c.what;
        EXPECT_FALSE(requests.Take(number, name)) << c.what << ": taken once";
        if (!c.taken) {
            EXPECT_FALSE(requests.IsPending()) << c.what;
            continue;
        }
        EXPECT_EQ(number, c.number) << c.what;
        EXPECT_EQ(name, c.name) << c.what;
        EXPECT_EQ(requests.IsWanted(number), c.wanted) << c.what;
        EXPECT_TRUE(requests.IsPending()) << c.what;
        EXPECT_FALSE(requests.IsServed(number)) << c.what;

        requests.Serve(number, tOutcome{true, false, tOpenFailure::InUse});
        tOutcome outcome;
        ASSERT_TRUE(requests.IsServed(number, &outcome)) << c.what;
        EXPECT_TRUE(outcome.connected) << c.what;
        EXPECT_EQ(outcome.openFailure, tOpenFailure::InUse) << c.what;
        EXPECT_FALSE(requests.IsPending()) << c.what;
        for (uint64_t older = 1; older < number; ++older) {
            ASSERT_TRUE(requests.IsServed(older, &outcome)) << c.what << ": overtaken " << older;
            EXPECT_TRUE(outcome.cancelled && !outcome.connected) << c.what << ": overtaken " << older;
        }
        EXPECT_FALSE(requests.IsServed(number + 1)) << c.what;
    }
}

// A board listed but silent, with the reply waits held: the posted connect
// stays under way until it is given up, which ends it at once.
TEST_F(KeyboardWorkerTest, APostedConnectRunsOnTheWorkerUntilItIsGivenUp)
{
    auto script = std::make_shared<FakeTransportScript>();
    script->SetAdapters({L"A1"});
    FakeBoard silent;
    silent.silentFor = {0x00, 0x08};
    script->SetResponder(silent.Responder());
    test_support::ScopedHeldClock clock;
    {
        CKeyboardWorker block(script->Factory());
        CKeyboardWorkerThread thread;
        EXPECT_EQ(thread.PostConnect(L"A1"), 0u) << "no worker to serve it";
        ASSERT_TRUE(thread.Start(block));
        const uint64_t number = thread.PostConnect(L"A1");
        ASSERT_NE(number, 0u);
        // Under way: opened, and waiting for replies that never come.
        ASSERT_TRUE(engine_test_wait::Until([&] { return script->IsOpen(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(thread.ConnectServed(number));

        thread.CancelConnect();
        tConnectRequests::tOutcome outcome;
        ASSERT_TRUE(engine_test_wait::Until([&] { return thread.ConnectServed(number, &outcome); }))
            << "only the cancel can end it";
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_FALSE(outcome.connected);
        EXPECT_FALSE(block.engine.IsConnected());
        EXPECT_TRUE(block.engine.GetLostDeviceName().empty());

        // A newer request overtakes one under way the same way; the stop
        // gives up the last.
        const uint64_t first = thread.PostConnect(L"A1");
        ASSERT_TRUE(engine_test_wait::Until([&] { return script->IsOpen(); }));
        const uint64_t second = thread.PostConnect(L"A1");
        ASSERT_TRUE(engine_test_wait::Until([&] { return thread.ConnectServed(first, &outcome); }));
        EXPECT_TRUE(outcome.cancelled);
        EXPECT_FALSE(thread.ConnectServed(second));
        EXPECT_EQ(thread.Stop(), CKeyboardWorkerThread::tStopResult::Ended) << "within the limit, not at it";
    }
}

} // namespace
