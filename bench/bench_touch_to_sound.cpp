// Touch to sound: from the moment the emulator writes the first data frame
// after a key was touched to the first sample of the note in what the
// embedded synth plays, recorded in real time (a stand-in for a sound card
// where there is none). The note's first sample is taken at the time the
// stand-in plays it. The instrument is a wood block, whose short sound has
// died away before the next touch. Then the same with the plain waits of the
// first design, on the same run.
//
//   bench_touch_to_sound [touches=60]

#include "bench/AudioOnsets.h"
#include "bench/PlainWaits.h"
#include "engine/KeyboardWorker.h"
#include "link/VirtualAdapters.h"
#include "midi/FluidSynthSink.h"
#include "midi/MidiSystem.h"
#include "midi/PlayerThread.h"
#include "midi/WavFile.h"
#include "tools/boardsim/AdapterRegistration.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/PtyEndpoint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// The one key touched on the emulated board for every touch.
constexpr unsigned kKeyC = 5;
// Every preset is filled with this program, so the note played is the wood block whichever preset
// the engine uses.
constexpr uint8_t kWoodBlock = 115;
// Rate of the recording; onset frames are turned into microseconds with it.
constexpr uint32_t kRate = 48000;

// The emulator's line, noting when the first write after Arm begins.
class tTimedEndpoint : public boardsim::iBoardEndpoint {
public:
    // Passes every call through to the pty and only adds a timestamp to writes.
    explicit tTimedEndpoint(boardsim::tPtyEndpoint& line) : line_(line) {}
    void Arm() { armed_ = true; }
    int64_t FrameUs() const { return frameUs_.load(); }

    void Wait(uint32_t ms) override { line_.Wait(ms); }
    size_t Read(uint8_t* data, size_t capacity) override { return line_.Read(data, capacity); }
    size_t Write(const uint8_t* data, size_t count) override
    {
        // The exchange clears the flag, so only the first non-empty write after Arm is stamped and
        // later frames of the same touch leave the time alone; a touch that causes no write leaves
        // the previous touch's time in place.
        if (count > 0 && armed_.exchange(false))
            frameUs_ = midisys::player::NowUs();
        return line_.Write(data, count);
    }
    bool PeerPresent() override { return line_.PeerPresent(); }
    void Wake() override { line_.Wake(); }

private:
    boardsim::tPtyEndpoint& line_;
    std::atomic<bool> armed_{false};
    std::atomic<int64_t> frameUs_{0};
};

// Nearest rank with rounding: for 60 values and p 0.99 the index is 0.99*59+0.5 = 58.91, so
// element 58; v must not be empty, which main ensures by using only a successful Measure.
double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

// Runs the emulator and keyboard worker against a recording synth, stamps each touch's first
// frame, then pairs each stamp with an onset in the file; latencies in milliseconds go to ms.
bool Measure(const std::string& folder, int touches, std::vector<double>& ms)
{
    virtual_adapters::SetDirectory(folder + "/adapters");
    boardsim::tBoardEmulator board;
    boardsim::tPtyEndpoint pty;
    std::string error;
    boardsim::tAdapterRegistration registration;
    // The name registered here is the one the worker connects to below.
    if (!pty.Open(error) || !registration.Register("BENCHT2S", pty.Path(), error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    tTimedEndpoint line(pty);
    boardsim::tBoardSimulator simulator(board, line);
    simulator.Start();

    const std::string path = folder + "/played.wav";
    auto wav = std::make_shared<midisys::tWavWriter>(kRate);
    if (!wav->Open(path))
        return false;
    midisys::tFluidSynthSink::tOptions options;
    options.audioOutput = false;
    options.record = wav;
    auto synth = std::make_shared<midisys::tFluidSynthDevice>(options);
    std::vector<int64_t> frameUs;
    int64_t frameZeroUs = 0;
    bool ok = false;
    {
        // The synth is the only device while this scope lasts, so output 0 opened below is the
        // synth.
        midisys::ScopedMidiDevices devices{{synth}};
        auto worker = std::make_unique<CKeyboardWorker>();
        CKeyboardEngine::Presets presets;
        presets.fill(kWoodBlock);
        worker->engine.SetPresets(presets);
        ok = worker->engine.OpenMidiOutput(0);
        CKeyboardWorkerThread thread;
        thread.Start(*worker);
        ok = ok && thread.RequestConnect(L"BENCHT2S");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 0; ok && i < touches; ++i) {
            // Armed before the touch is set, so the frame the touch causes is the one that gets
            // stamped.
            line.Arm();
            board.SetTouch(kKeyC, true);
            // Each touch cycle takes 400 ms: 60 ms held, then 340 ms released for the sound to die
            // away before the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            frameUs.push_back(line.FrameUs());
            board.SetTouch(kKeyC, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(340));
        }
        if (auto sink = synth->LastSink())
            frameZeroUs = sink->TimeOfFrame(0);
        thread.Stop();
        worker->engine.CloseMidiOutput();
    }
    simulator.Stop();
    registration.Remove();
    virtual_adapters::SetDirectory("");
    wav->Close();

    midisys::tWavContents file;
    if (!ok || !midisys::ReadWavFile(path, file))
        return false;
    const auto onsets = bench::FindOnsets(file.samples, kRate);
    // Each touch's note is the first onset after its frame.
    for (int64_t at : frameUs) {
        const auto it = std::find_if(onsets.begin(), onsets.end(), [&](int64_t frame) {
            // Frame to clock time: frame 48000 lies 1,000,000 us after frame zero.
            return frameZeroUs + frame * 1'000'000 / kRate >= at;
        });
        if (it != onsets.end())
            ms.push_back(double(frameZeroUs + *it * 1'000'000 / kRate - at) / 1000.0);
    }
    // Touches with no later onset are dropped; the run fails only when none matched.
    return !ms.empty();
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument reads as 0 and is rejected below.
    const int touches = argc > 1 ? std::atoi(argv[1]) : 60;
    if (touches < 1) {
        std::fprintf(stderr, "usage: bench_touch_to_sound [touches>=1]\n");
        return 2;
    }
    if (midisys::FindSynthSoundFont().empty()) {
        std::printf("no General MIDI SoundFont installed: no embedded synth to measure\n");
        return 1;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "melodeck-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    int failures = 0;
    for (bool plainWaits : {false, true}) {
        bench::tPlainWaitsClock clock;
        clock.Plain(plainWaits);
        // The clock is installed only for this run's Measure and removed before the next, so the
        // second run uses plain waits throughout.
        sys::SetClock(&clock);
        std::vector<double> ms;
        const bool measured = Measure(folder, touches, ms);
        sys::SetClock(nullptr);
        const char* what = plainWaits ? "(virtual adapter, plain waits)" : "(virtual adapter)";
        if (!measured) {
            std::printf("touch to sound %s: nothing measured\n", what);
            ++failures;
            continue;
        }
        std::printf("touch to sound %-36s touches %3zu  p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms\n", what,
                    ms.size(), Percentile(ms, 0.5), Percentile(ms, 0.99),
                    *std::max_element(ms.begin(), ms.end()));
    }
    std::printf("(includes the wood block's own rise to audibility and the 128-frame period, 2.7 ms)\n");
    std::error_code ec;
    // The recordings are removed whatever the outcome.
    std::filesystem::remove_all(folder, ec);
    return failures == 0 ? 0 : 1;
}
