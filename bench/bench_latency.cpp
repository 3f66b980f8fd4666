// Touch latency: from the moment the emulator writes the last byte of the
// first data frame after a key was touched to the moment the note on
// reaches the MIDI output sink, through the whole road (pty, transport,
// receive thread, worker pass, port). Median, p99 and max over 500 touches,
// through a virtual adapter and through the serial-port transport, in three
// conditions on one run (see LoadConditions.h): quiet, beside two busy
// loops, beside a playing PipeWire graph; in each with the reader and the
// worker real-time where the system grants it, and as ordinary threads for
// comparison. The quiet machine also gets the plain waits of the first design
// (1 ms naps in the reader, a plain 5 ms sleep between passes). Goals: p99 <=
// 1 ms everywhere; max <= 3 ms beside the load.
//
// The emulator stands for a board, and the thread that touches its keys for
// a finger: no load on the computer delays either. Both run at SCHED_FIFO
// above ours where allowed, so that the moment the emulator stamps is the
// moment it writes, and a touch is never held up between arming the stamp
// and setting the key (the stamp would then fall on a frame of the old
// state, and the wait would count as latency).
//
// The frame is taken to be the first write the emulator makes after the
// touch; a frame already on its way carries the old state, so the figures
// may err on the short side by at most one sample period (5 ms at 200 Hz).

#include "bench/LoadConditions.h"
#include "bench/PlainWaits.h"
#include "engine/KeyboardWorker.h"
#include "link/SerialDevicePaths.h"
#include "link/VirtualAdapters.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/RealtimeThread.h"
#include "tools/boardsim/AdapterRegistration.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/PtyEndpoint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTouches = 500;
constexpr unsigned kKeyC = 5;
// The emulator's thread: above ours, as a board is beside the computer.
constexpr int kBoardPriority = 10;

// What the kernel had our threads run at while the board played.
std::string ourThreads;

std::string MakeTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "melodeck-bench-XXXXXX").string();
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The emulator's line, noting when the first write after Arm begins.
class tTimedEndpoint : public boardsim::iBoardEndpoint {
public:
    explicit tTimedEndpoint(boardsim::tPtyEndpoint& line) : line_(line) {}
    void Arm() { armed_ = true; }
    int64_t FrameTime() const { return frameNs_.load(); }
    void Reset() { frameNs_ = 0; }

    void Wait(uint32_t ms) override { line_.Wait(ms); }
    size_t Read(uint8_t* data, size_t capacity) override { return line_.Read(data, capacity); }
    // Stamped as the write starts: a pty takes the whole frame in that one
    // call, so its last byte is written then; stamped after the call, a
    // reader on the other core may already have played the note.
    size_t Write(const uint8_t* data, size_t count) override
    {
        if (!realtime_) {
            realtime_ = true;
            midisys::MakeThreadRealtime(kBoardPriority);
        }
        if (count > 0 && armed_.exchange(false))
            frameNs_ = NowNs();
        return line_.Write(data, count);
    }
    bool PeerPresent() override { return line_.PeerPresent(); }
    void Wake() override { line_.Wake(); }

private:
    boardsim::tPtyEndpoint& line_;
    std::atomic<bool> armed_{false};
    std::atomic<int64_t> frameNs_{0};
    bool realtime_ = false; // emulator thread only
};

// Notes when note ons and offs reach the output.
struct tNoteTimes {
    std::mutex lock;
    std::condition_variable changed;
    int64_t noteOnNs = 0;
    bool noteOff = false;
};

class tTimingSink : public midisys::iMidiSink {
public:
    explicit tTimingSink(tNoteTimes& times) : times_(times) {}
    bool Send(uint32_t message, int64_t) override
    {
        const uint8_t status = message & 0xF0;
        if (status != 0x90 && status != 0x80)
            return true;
        const int64_t now = NowNs();
        std::lock_guard<std::mutex> g(times_.lock);
        if (status == 0x90)
            times_.noteOnNs = now;
        else
            times_.noteOff = true;
        times_.changed.notify_all();
        return true;
    }
    bool SetVolume(uint32_t, int64_t) override { return true; }

private:
    tNoteTimes& times_;
};

class tTimingDevice : public midisys::iMidiDevice {
public:
    explicit tTimingDevice(tNoteTimes& times) : times_(times) {}
    std::wstring Name() const override { return L"Timing output"; }
    std::shared_ptr<midisys::iMidiSink> Open() override { return std::make_shared<tTimingSink>(times_); }

private:
    tNoteTimes& times_;
};

bool Measure(bool throughAdapter, std::vector<double>& latenciesUs)
{
    const std::string folder = MakeTempFolder();
    virtual_adapters::SetDirectory(folder + "/adapters");
    boardsim::tBoardEmulator board;
    boardsim::tPtyEndpoint pty;
    std::string error;
    if (!pty.Open(error)) {
        std::fprintf(stderr, "pty: %s\n", error.c_str());
        return false;
    }
    boardsim::tAdapterRegistration registration;
    std::wstring name;
    if (throughAdapter) {
        if (!registration.Register("BENCH1", pty.Path(), error))
            return false;
        name = L"BENCH1";
    } else {
        RegisterSerialDevicePath(pty.Path());
        name.assign(pty.Path().begin(), pty.Path().end());
    }
    tTimedEndpoint line(pty);
    boardsim::tBoardSimulator simulator(board, line);
    simulator.Start();

    tNoteTimes times;
    midisys::ScopedMidiDevices devices{{std::make_shared<tTimingDevice>(times)}};
    auto worker = std::make_unique<CKeyboardWorker>();
    worker->engine.OpenMidiOutput(0);
    CKeyboardWorkerThread thread;
    thread.Start(*worker);
    bool ok = thread.RequestConnect(name);
    ourThreads = bench::RealtimeThreadsOf(std::to_string(getpid()));
    if (!ok)
        std::printf("  the board did not connect\n");
    for (int i = 0; ok && i < kTouches; ++i) {
        {
            std::lock_guard<std::mutex> g(times.lock);
            times.noteOnNs = 0;
            times.noteOff = false;
        }
        line.Reset();
        line.Arm();
        board.SetTouch(kKeyC, true);
        std::unique_lock<std::mutex> g(times.lock);
        ok = times.changed.wait_for(g, std::chrono::seconds(2), [&] { return times.noteOnNs != 0; });
        if (ok)
            latenciesUs.push_back(double(times.noteOnNs - line.FrameTime()) / 1000.0);
        else
            std::printf("  touch %d: no note on within 2 s\n", i);
        g.unlock();
        board.SetTouch(kKeyC, false);
        g.lock();
        if (ok && !times.changed.wait_for(g, std::chrono::seconds(2), [&] { return times.noteOff; })) {
            std::printf("  touch %d: no note off within 2 s\n", i);
            ok = false;
        }
    }
    thread.Stop();
    simulator.Stop();
    if (!throughAdapter)
        UnregisterSerialDevicePath(pty.Path());
    registration.Remove();
    virtual_adapters::SetDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return ok;
}

void Report(const std::string& route, std::vector<double> us)
{
    if (us.empty()) {
        std::printf("  %-40s no figures\n", route.c_str());
        return;
    }
    std::sort(us.begin(), us.end());
    const auto at = [&](double q) { return us[std::min(us.size() - 1, size_t(q * double(us.size())))]; };
    std::printf("  %-40s touches %4zu  p50 %7.1f us  p99 %7.1f us  max %7.1f us\n", route.c_str(), us.size(),
                at(0.5), at(0.99), us.back());
}

// One route, one way of waiting; false when the board could not be played.
bool Run(bool adapter, bool realtime, bool plainWaits)
{
    midisys::AllowThreadRealtime(realtime);
    // A clock of its own for each run's worker thread.
    bench::tPlainWaitsClock clock;
    clock.Plain(plainWaits);
    sys::SetClock(&clock);
    std::vector<double> us;
    const std::string route = std::string(adapter ? "virtual adapter" : "serial port") +
                              (realtime ? ", real-time" : ", ordinary threads") +
                              (plainWaits ? ", plain waits" : "");
    const bool played = Measure(adapter, us) && !us.empty();
    sys::SetClock(nullptr);
    midisys::AllowThreadRealtime(true);
    if (!played) {
        std::printf("  %s: the board could not be played\n", route.c_str());
        return false;
    }
    Report(route, us);
    if (realtime)
        std::printf("    granted: %s\n    this process's real-time threads while playing: %s\n",
                    bench::GrantedPriorities().c_str(), ourThreads.c_str());
    return true;
}

} // namespace

int main()
{
    int failures = 0;
    // Children (the load, the graph) do not inherit it: see RealtimeThread.h.
    midisys::MakeThreadRealtime(kBoardPriority);
    for (bench::tLoad load : {bench::tLoad::Quiet, bench::tLoad::BusyLoops, bench::tLoad::PipeWire}) {
        bench::tLoadCondition condition;
        std::string error;
        if (!condition.Begin(load, error)) {
            std::printf("%s: not measured: %s\n", bench::LoadName(load), error.c_str());
            ++failures;
            continue;
        }
        std::printf("%s (%s)\n", bench::LoadName(load), condition.Describe().c_str());
        Report("the pty alone, no Melodeck (the floor)", bench::LineAloneUs(kBoardPriority));
        for (bool realtime : {true, false})
            for (bool adapter : {true, false})
                failures += Run(adapter, realtime, false) ? 0 : 1;
        if (load == bench::tLoad::Quiet)
            for (bool adapter : {true, false})
                failures += Run(adapter, true, true) ? 0 : 1;
        std::printf("  after: load average %s\n", bench::LoadAverage().c_str());
    }
    std::printf("goals: p99 <= 1000 us; max <= 3000 us beside busy loops and beside a playing graph\n");
    return failures == 0 ? 0 : 1;
}
