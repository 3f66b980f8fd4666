// The reader and the worker as real-time threads, against the board emulator
// with real threads: they run at the priorities of midi/RealtimeThread.h where
// the system grants them, and still end within the worker's stop bound, both
// while the board streams and while a frame's body trickles in and never
// completes (the reader then sits in its body reads, and must end within one
// read's time-out of the stop). A real-time thread that missed its stop would
// hold the stop past its limit. And while a board plays, a pass of the
// real-time worker allocates nothing (operator new is replaced in this file
// to count the worker's allocations).

#include "engine/KeyboardWorker.h"
#include "hi/Protocol.h"
#include "link/VirtualAdapters.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/RealtimeThread.h"
#include "tests/integration/EngineTestBoard.h"
#include "tests/support/BoardsimTestHelpers.h"

#include <gtest/gtest.h>

#include <new>

#include <atomic>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <thread>

namespace {

// Allocations made on the watched thread (none watched: the id of no thread).
std::atomic<std::thread::id> watchedThread{};
std::atomic<int> watchedAllocations{0};

void* CountedAllocation(std::size_t size)
{
    if (std::this_thread::get_id() == watchedThread.load(std::memory_order_relaxed))
        ++watchedAllocations;
    return std::malloc(size > 0 ? size : 1);
}

// Out of line, so that the compiler does not pair a free() it sees inlined
// with a new it cannot see is ours.
[[gnu::noinline]] void Release(void* p) noexcept
{
    std::free(p);
}

} // namespace

void* operator new(std::size_t size)
{
    if (void* p = CountedAllocation(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size)
{
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return CountedAllocation(size);
}
void operator delete(void* p) noexcept
{
    Release(p);
}
void operator delete[](void* p) noexcept
{
    Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Release(p);
}

namespace {

using engine_test::tRoute;
using engine_test::tTestBoard;
using engine_test::WaitUntil;

constexpr unsigned kKeyC = 5; // touch channel of key C
// A stop's limit while the reader waits for a body; generous for a machine
// under load, yet well short of what the body's reads would take.
constexpr uint32_t kStopWithinABodyMs = 1000;

// Threads of this process that run SCHED_FIFO at priority.
int FifoThreadsAt(int priority)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* t = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(t->d_name));
        sched_param param{};
        if (tid > 0 && (sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO &&
            sched_getparam(tid, &param) == 0 && param.sched_priority == priority)
            ++count;
    }
    closedir(tasks);
    return count;
}

bool Granted(midisys::tRealtimeRole role)
{
    const auto grant = midisys::RealtimeStateOf(role).grant;
    return grant == midisys::tRealtimeGrant::Fifo || grant == midisys::tRealtimeGrant::Rtkit;
}

// Whether this process may set SCHED_FIFO itself, asked of a thread of the
// test's own: where it may, the reader and the worker must have it.
bool ProcessMaySetFifo()
{
    bool may = false;
    std::thread probe([&may] {
        sched_param param{};
        param.sched_priority = 1;
        may = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return may;
}

// Between the board and its line. Once stalled, the board's frames are kept
// back; instead the header of a data frame with a 2000-byte body goes out,
// then one byte of that body for each frame the board writes (one each 5 ms):
// a body that takes 10 s to come, far past any stop.
class tStallingLine : public boardsim::iBoardEndpoint {
public:
    explicit tStallingLine(boardsim::iBoardEndpoint& line) : line_(line) {}
    void Stall() { stalled_ = true; }
    int Trickled() const { return trickled_.load(); }

    void Wait(uint32_t ms) override { line_.Wait(ms); }
    size_t Read(uint8_t* data, size_t capacity) override { return line_.Read(data, capacity); }
    size_t Write(const uint8_t* data, size_t count) override
    {
        if (!stalled_.load())
            return line_.Write(data, count);
        if (!headerSent_) {
            constexpr uint32_t kLength = 2000;
            const uint8_t header[2] = {static_cast<uint8_t>(hi::kDataFrame | (kLength >> 8)),
                                       static_cast<uint8_t>(kLength & 0xFF)};
            headerSent_ = line_.Write(header, sizeof header) == sizeof header;
        } else {
            const uint8_t byte = 0;
            trickled_ += static_cast<int>(line_.Write(&byte, 1));
        }
        return count; // the board believes its frame went out
    }
    bool PeerPresent() override { return line_.PeerPresent(); }
    void Wake() override { line_.Wake(); }

private:
    boardsim::iBoardEndpoint& line_;
    std::atomic<bool> stalled_{false};
    bool headerSent_ = false; // emulator thread only
    std::atomic<int> trickled_{0};
};

class RealtimeThreads : public ::testing::TestWithParam<tRoute> {
protected:
    RealtimeThreads()
    {
        virtual_adapters::SetDirectory(folder.Path() + "/adapters");
        EXPECT_TRUE(worker.engine.OpenMidiOutput(0));
        EXPECT_TRUE(thread.Start(worker));
    }
    ~RealtimeThreads() override
    {
        thread.Stop();
        virtual_adapters::SetDirectory("");
    }

    // Connects the stalling line's board and plays one touch through it;
    // false (with the reason given) when that fails. Skips where the system
    // grants no real time: then there is nothing here to prove.
    void ConnectAndPlay()
    {
        board =
            std::make_unique<tTestBoard>(boardsim::tBoardIdentity{}, GetParam(), "RT00001", true, "",
                                         [this](boardsim::iBoardEndpoint& line) -> boardsim::iBoardEndpoint& {
                                             stalling = std::make_unique<tStallingLine>(line);
                                             return *stalling;
                                         });
        ASSERT_TRUE(thread.RequestConnect(board->Name()));
        board->Board().SetTouch(kKeyC, true);
        ASSERT_TRUE(WaitUntil([&] { return recording->WithStatus(0x90).size() == 1; }));
        // RTKit, where it is asked, answers on a helper thread.
        WaitUntil([] {
            return midisys::RealtimeStateOf(midisys::tRealtimeRole::Reader).grant !=
                       midisys::tRealtimeGrant::Pending &&
                   midisys::RealtimeStateOf(midisys::tRealtimeRole::Worker).grant !=
                       midisys::tRealtimeGrant::Pending;
        });
        if (!ProcessMaySetFifo() &&
            (!Granted(midisys::tRealtimeRole::Reader) || !Granted(midisys::tRealtimeRole::Worker)))
            GTEST_SKIP() << "this system grants no real-time scheduling";
        EXPECT_TRUE(Granted(midisys::tRealtimeRole::Reader));
        EXPECT_TRUE(Granted(midisys::tRealtimeRole::Worker));
        // The threads themselves, as the kernel has them.
        EXPECT_EQ(FifoThreadsAt(midisys::RealtimeStateOf(midisys::tRealtimeRole::Reader).priority), 1);
        EXPECT_EQ(FifoThreadsAt(midisys::RealtimeStateOf(midisys::tRealtimeRole::Worker).priority), 1);
    }

    // Both gone: stopped and joined, not left running.
    void ExpectEnded()
    {
        EXPECT_EQ(thread.ExitCode(), kWorkerExitCode);
        EXPECT_FALSE(worker.engine.IsConnected());
        EXPECT_EQ(FifoThreadsAt(midisys::kReaderPriority), 0);
        EXPECT_EQ(FifoThreadsAt(midisys::kWorkerPriority), 0);
    }

    boardsim_test::tTempFolder folder;
    std::shared_ptr<midisys::tMidiRecording> recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices{{std::make_shared<midisys::tRecordingMidiDevice>(recording)}};
    std::unique_ptr<tStallingLine> stalling;
    std::unique_ptr<tTestBoard> board;
    CKeyboardWorker worker;
    CKeyboardWorkerThread thread;
};

TEST_P(RealtimeThreads, RunAtTheirPrioritiesAndEndWithinTheStopBoundWhileTheBoardStreams)
{
    ConnectAndPlay();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Exactly the table's priorities, where RLIMIT_RTPRIO does not lower them.
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 &&
        (limit.rlim_cur == 0 || limit.rlim_cur >= rlim_t(midisys::kReaderPriority))) {
        EXPECT_EQ(midisys::RealtimeStateOf(midisys::tRealtimeRole::Reader).priority,
                  midisys::kReaderPriority);
        EXPECT_EQ(midisys::RealtimeStateOf(midisys::tRealtimeRole::Worker).priority,
                  midisys::kWorkerPriority);
    }
    EXPECT_EQ(thread.Stop(), CKeyboardWorkerThread::tStopResult::Ended);
    ExpectEnded();
}

TEST_P(RealtimeThreads, EndWithinTheStopBoundWhileAFramesBodyNeverCompletes)
{
    ConnectAndPlay();
    if (IsSkipped() || HasFatalFailure())
        return;
    stalling->Stall();
    // The header is in and the reader waits on the body's bytes.
    ASSERT_TRUE(WaitUntil([&] { return stalling->Trickled() >= 10; }));
    // Far less than the 5 s that kBodyAttempts reads would wait for the body:
    // the reader hears the stop at its next read, within its 5 ms time-out.
    EXPECT_EQ(thread.Stop(kStopWithinABodyMs), CKeyboardWorkerThread::tStopResult::Ended);
    ExpectEnded();
}

// An output and a key target that allocate nothing themselves, and that
// learn which thread the worker is from the first note.
struct tQuietOutput : midisys::iMidiSink, midisys::iMidiDevice, iKeyNotifyTarget {
    bool Send(uint32_t message, int64_t) override
    {
        const uint8_t status = message & 0xF0;
        if (status == 0x90 || status == 0x80) {
            std::thread::id none;
            worker.compare_exchange_strong(none, std::this_thread::get_id());
            ++(status == 0x90 ? noteOns : noteOffs);
        }
        return true;
    }
    bool SetVolume(uint32_t, int64_t) override { return true; }
    std::wstring Name() const override { return L"Quiet output"; }
    std::shared_ptr<midisys::iMidiSink> Open() override { return sink; }
    void Post(uint32_t, uintptr_t, intptr_t) override { ++notices; }

    std::shared_ptr<midisys::iMidiSink> sink; // itself, without owning
    std::atomic<std::thread::id> worker{};
    std::atomic<int> noteOns{0};
    std::atomic<int> noteOffs{0};
    std::atomic<int> notices{0};
};

TEST_P(RealtimeThreads, AWorkerPassAllocatesNothingWhileTheBoardPlays)
{
    tQuietOutput output;
    output.sink = std::shared_ptr<midisys::iMidiSink>(&output, [](midisys::iMidiSink*) {});
    midisys::ScopedMidiDevices quiet{
        {std::shared_ptr<midisys::iMidiDevice>(&output, [](midisys::iMidiDevice*) {})}};
    CKeyboardWorker own;
    own.engine.SetNotifyWindow(&output);
    ASSERT_TRUE(own.engine.OpenMidiOutput(0));
    CKeyboardWorkerThread ownThread;
    ASSERT_TRUE(ownThread.Start(own));
    tTestBoard quietBoard({}, GetParam(), "RT00002");
    ASSERT_TRUE(ownThread.RequestConnect(quietBoard.Name()));
    const auto play = [&](int touches) {
        for (int i = 0; i < touches; ++i) {
            const int before = output.noteOffs.load();
            quietBoard.Board().SetTouch(kKeyC, true);
            if (!WaitUntil([&] { return output.noteOns.load() > before; }))
                return false;
            quietBoard.Board().SetTouch(kKeyC, false);
            if (!WaitUntil([&] { return output.noteOffs.load() > before; }))
                return false;
        }
        return true;
    };
    // The first touches give the passes' lists their room.
    ASSERT_TRUE(play(5));
    const int noticesBefore = output.notices.load();
    watchedAllocations = 0;
    watchedThread = output.worker.load();
    const bool played = play(20);
    watchedThread = std::thread::id();
    EXPECT_TRUE(played);
    // Each touch and release was shown as well as played.
    EXPECT_EQ(output.notices.load() - noticesBefore, 2 * 20);
    EXPECT_EQ(watchedAllocations.load(), 0);
    EXPECT_EQ(ownThread.Stop(), CKeyboardWorkerThread::tStopResult::Ended);
}

INSTANTIATE_TEST_SUITE_P(Routes, RealtimeThreads, ::testing::Values(tRoute::Adapter, tRoute::SerialPort),
                         engine_test::RouteName);

} // namespace
