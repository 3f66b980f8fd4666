// Metronome clicks as the embedded synth plays them, measured in what it
// records: the synth renders in real time into a WAV file (a stand-in for a
// sound card where there is none), and each click's onset in the file is
// compared with the tempo grid, at 120 and at 200 bpm. Beside it, on the same
// run, the clicks sent to the synth at their time without being placed, as
// the stream played them before. Goal: p99 <= 1 sample off the grid.
//
// A fresh synth starts its very first note a few samples differently from the
// ones after it (its sound, not its time), so the grid is laid through the
// second click and the first is left out. The clicks sent at once play on
// the synth with its reverb, as before; their onsets are found above its tail.
//
//   bench_synth_clicks [clicks=101]

#include "bench/AudioOnsets.h"
#include "midi/FluidSynthSink.h"
#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"
#include "midi/WavFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;

// The synth as it was: every event played at once on arrival, at its time.
class tAtOnceSink : public midisys::iMidiSink {
public:
    explicit tAtOnceSink(std::shared_ptr<midisys::iMidiSink> synth) : synth_(std::move(synth)) {}
    bool Send(uint32_t message, int64_t timeUs) override { return synth_->Send(message, timeUs); }
    bool SetVolume(uint32_t volume, int64_t timeUs) override { return synth_->SetVolume(volume, timeUs); }
    bool SendAt(uint32_t message, int64_t dueUs) override { return synth_->Send(message, dueUs); }

private:
    std::shared_ptr<midisys::iMidiSink> synth_;
};

class tAtOnceDevice : public midisys::iMidiDevice {
public:
    explicit tAtOnceDevice(std::shared_ptr<midisys::iMidiDevice> synth) : synth_(std::move(synth)) {}
    std::wstring Name() const override { return L"Synth, events at once"; }
    std::shared_ptr<midisys::iMidiSink> Open() override
    {
        auto sink = synth_->Open();
        return sink ? std::make_shared<tAtOnceSink>(sink) : nullptr;
    }

private:
    std::shared_ptr<midisys::iMidiDevice> synth_;
};

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5))];
}

void Report(const char* what, unsigned bpm, const std::string& path, size_t clicks)
{
    midisys::tWavContents file;
    if (!midisys::ReadWavFile(path, file)) {
        std::printf("%-34s %3u bpm: the recording cannot be read\n", what, bpm);
        return;
    }
    const auto onsets = bench::FindOnsets(file.samples, kRate);
    const double beat = 60.0 * kRate / bpm;
    if (onsets.size() < 3) {
        std::printf("%-34s %3u bpm: only %zu clicks heard\n", what, bpm, onsets.size());
        return;
    }
    std::vector<double> off;
    for (size_t k = 1; k < onsets.size() && k < clicks; ++k)
        off.push_back(std::abs(double(onsets[k] - onsets[1]) - double(k - 1) * beat));
    std::printf("%-34s %3u bpm: clicks %4zu  off the grid p50 %6.1f  p99 %6.1f  max %6.1f samples\n", what,
                bpm, off.size(), Percentile(off, 0.5), Percentile(off, 0.99),
                *std::max_element(off.begin(), off.end()));
}

} // namespace

int main(int argc, char** argv)
{
    const size_t clicks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 101;
    if (clicks < 3) {
        std::fprintf(stderr, "usage: bench_synth_clicks [clicks>=3]\n");
        return 2;
    }
    if (midisys::FindSynthSoundFont().empty()) {
        std::printf("no General MIDI SoundFont installed: no embedded synth to measure\n");
        return 1;
    }
    std::string folder = (std::filesystem::temp_directory_path() / "melodeck-bench-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    for (const unsigned bpm : {120u, 200u}) {
        std::printf("recording %zu clicks at %u bpm (%.0f s)...\n", clicks, bpm,
                    double(clicks + 1) * 60.0 / bpm);
        std::fflush(stdout);
        const std::string placedPath = folder + "/placed.wav", atOncePath = folder + "/at-once.wav";
        auto placedWav = std::make_shared<midisys::tWavWriter>(kRate);
        auto atOnceWav = std::make_shared<midisys::tWavWriter>(kRate);
        if (!placedWav->Open(placedPath) || !atOnceWav->Open(atOncePath))
            return 1;
        {
            midisys::tFluidSynthSink::tOptions placed, atOnce;
            placed.audioOutput = atOnce.audioOutput = false;
            placed.record = placedWav;
            atOnce.record = atOnceWav;
            midisys::ScopedMidiDevices devices(
                {std::make_shared<midisys::tFluidSynthDevice>(placed),
                 std::make_shared<tAtOnceDevice>(std::make_shared<midisys::tFluidSynthDevice>(atOnce))});
            CMidiOutput outputs[2];
            for (uint32_t i = 0; i < 2; ++i) {
                if (!outputs[i].Open(i) || !outputs[i].SetMetronomeSettings(0, 76, 76, 100) ||
                    !outputs[i].SetMetronomeTempo(static_cast<uint16_t>(bpm)) || !outputs[i].StartMetronome())
                    return 1;
            }
            std::this_thread::sleep_for(
                std::chrono::microseconds(int64_t(double(clicks) * 60e6 / bpm + 500000)));
            for (CMidiOutput& out : outputs)
                out.Close();
        }
        placedWav->Close();
        atOnceWav->Close();
        Report("placed on their samples", bpm, placedPath, clicks);
        Report("sent at their time, not placed", bpm, atOncePath, clicks);
        if (std::getenv("MELODECK_BENCH_KEEP"))
            std::printf("kept %s\n", folder.c_str());
    }
    std::printf("goal: p99 <= 1 sample\n");
    std::error_code ec;
    if (!std::getenv("MELODECK_BENCH_KEEP"))
        std::filesystem::remove_all(folder, ec);
    return 0;
}
