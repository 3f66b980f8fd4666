// What opening a MIDI output costs the window. The window asks a
// COutputOpener for the device and goes on: its thread runs what the window
// runs while the device opens (the 50 ms refresh's snapshot, and commands that
// take the engine's lock: volume, preset, an on-screen key) every 10 ms, and
// the longest of those calls is the longest the window's loop was held up.
// Beside it, the figure before: the window opened the device itself, and was
// out of its loop for the whole open.
//
//   slow device:    a device whose open takes 1 s (a sound server's open limit)
//   device 0:       the system's first output as installed (the embedded synth
//                   where a SoundFont is: loading it, and its sound server)
//
// Goal: the window's loop never held up > 50 ms while an output opens.

#include "engine/KeyboardEngine.h"
#include "engine/OutputOpener.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr auto kSlowOpen = std::chrono::milliseconds(1000);

double MsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

class tSlowDevice : public midisys::iMidiDevice {
public:
    std::wstring Name() const override { return L"Slow device"; }
    std::shared_ptr<midisys::iMidiSink> Open() override
    {
        std::this_thread::sleep_for(kSlowOpen);
        return std::make_shared<midisys::tNullMidiSink>();
    }
};

struct tRound {
    double openMs = 0; // request to the report that it ended
    double longestCallMs = 0;
    bool opened = false;
};

// One open through the opener while the "window" thread (this one) goes on.
tRound OpenBeside(CKeyboardEngine& engine, COutputOpener& opener, std::mutex& lock,
                  std::condition_variable& ended, uint64_t& endedRequest, uint32_t deviceId, bool& opened)
{
    tRound r;
    const auto t0 = Clock::now();
    const uint64_t request = opener.Post(deviceId);
    uint8_t step = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock);
            if (ended.wait_for(g, std::chrono::milliseconds(10), [&] { return endedRequest >= request; }))
                break;
        }
        const auto c0 = Clock::now();
        (void)engine.GetSnapshot();
        engine.SetOutputVolume(static_cast<uint8_t>(100 + step % 20));
        engine.SelectPreset(step % 12);
        engine.PlayScreenKey(0, true);
        engine.PlayScreenKey(0, false);
        r.longestCallMs = std::max(r.longestCallMs, MsSince(c0));
        ++step;
    }
    r.openMs = MsSince(t0);
    r.opened = opened;
    return r;
}

void Run(const char* label, uint32_t deviceId)
{
    CKeyboardEngine engine;
    std::mutex lock;
    std::condition_variable ended;
    uint64_t endedRequest = 0;
    bool opened = false;
    COutputOpener opener(engine, [&](const COutputOpener::tProgress& p) {
        if (!p.done)
            return;
        std::lock_guard<std::mutex> g(lock);
        endedRequest = p.request;
        opened = p.opened;
        ended.notify_all();
    });
    if (!opener.Start()) {
        std::printf("%-12s no opener thread\n", label);
        return;
    }
    std::vector<double> longest, opens, before;
    bool allOpened = true;
    for (int i = 0; i < kRounds; ++i) {
        engine.CloseMidiOutput();
        const tRound r = OpenBeside(engine, opener, lock, ended, endedRequest, deviceId, opened);
        longest.push_back(r.longestCallMs);
        opens.push_back(r.openMs);
        allOpened = allOpened && r.opened;
        // Before: the window's own thread opened it.
        engine.CloseMidiOutput();
        const auto t0 = Clock::now();
        engine.OpenMidiOutput(deviceId);
        before.push_back(MsSince(t0));
    }
    opener.Stop(10000);
    const auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
    std::printf("%-12s open %7.1f ms   window held up: longest %6.2f ms (before: %7.1f ms)   %s\n", label,
                worst(opens), worst(longest), worst(before), allOpened ? "opened" : "did not open");
}

} // namespace

int main()
{
    std::printf("opening a MIDI output, %d rounds each, worst of them\n", kRounds);
    {
        midisys::ScopedMidiDevices devices({std::make_shared<tSlowDevice>()});
        Run("slow device", 0);
    }
    std::wstring name;
    if (CMidiOutput::GetDeviceName(0, name)) {
        std::printf("device 0 is \"%ls\"\n", name.c_str());
        Run("device 0", 0);
    } else {
        std::printf("device 0      none installed\n");
    }
    std::printf("goal: the window's loop never held up > 50 ms while an output opens\n");
    return 0;
}
