// Whether a recording whose disk stalls holds up what plays: notes sent as
// the engine sends them and the metronome's clicks go to a port that notes
// when each arrives, with no recording, with a recording on a healthy disk
// and with one whose every write waits 5 s (from 1 s into the take on). For
// notes, how long the send takes (what the next touch waits for) and how
// late the note reaches the port; for clicks, how late each reaches the port
// after its due time. A WAV file is recorded too where the embedded synth
// exists. Goal: with the stalled disk, the same as without recording.
//
//   bench_recording_stall [seconds=8]

#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"
#include "midi/RecordingFiles.h"
#include "midi/StreamClock.h"
#include "sys/FaultyRecordFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(steady::now().time_since_epoch()).count();
}

class tArrivalSink : public midisys::iMidiSink {
public:
    bool Send(uint32_t message, int64_t dueUs) override
    {
        const int64_t now = NowUs();
        std::lock_guard<std::mutex> g(lock_);
        if ((message & 0xFF) == 0x99)
            clickLateUs.push_back(double(now - dueUs));
        else if ((message & 0xF0) == 0x90)
            noteArrivedUs.push_back(now);
        return true;
    }
    bool SetVolume(uint32_t, int64_t) override { return true; }

    std::mutex lock_;
    std::vector<double> clickLateUs;
    std::vector<int64_t> noteArrivedUs;
};

class tArrivalDevice : public midisys::iMidiDevice {
public:
    std::wstring Name() const override { return L"Arrival timer"; }
    std::shared_ptr<midisys::iMidiSink> Open() override { return sink; }
    std::shared_ptr<tArrivalSink> sink = std::make_shared<tArrivalSink>();
};

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
    return v[i];
}

void Print(const char* what, const char* measure, const std::vector<double>& v)
{
    std::printf("  %-34s %-22s n %4zu  p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", what, measure, v.size(),
                Percentile(v, 0.5), Percentile(v, 0.99),
                v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
}

enum class tMode { None, Healthy, Stalled };

bool Run(tMode mode, int seconds, const std::filesystem::path& folder)
{
    const char* what = mode == tMode::None      ? "no recording"
                       : mode == tMode::Healthy ? "recording, healthy disk"
                                                : "recording, disk stalls 5 s";
    auto device = std::make_shared<tArrivalDevice>();
    midisys::ScopedMidiDevices devices({device});
    CMidiOutput out;
    if (!out.Open(0) || !out.SetMetronomeTempo(480)) {
        std::fprintf(stderr, "cannot open the stream\n");
        return false;
    }
    const int64_t start = NowUs();
    std::atomic<int> stalls{0};
    sys::tFileFault stall;
    if (mode == tMode::Stalled) {
        // Every write from 1 s to 6 s into the take waits until 6 s.
        stall.beforeWrite = [start, &stalls] {
            const int64_t now = NowUs();
            if (now > start + 1'000'000 && now < start + 6'000'000) {
                ++stalls;
                std::this_thread::sleep_for(std::chrono::microseconds(start + 6'000'000 - now));
            }
        };
    }
    sys::ScopedRecordFileOpener opener(sys::FaultyRecordFileOpener(stall));
    midisys::tRecordingFiles files;
    const bool wav = midisys::tRecordingFiles::CanRenderWav();
    if (mode != tMode::None) {
        const std::string problem =
            files.Open(wav ? folder / "take.wav" : std::filesystem::path(), folder / "take.mid");
        if (!problem.empty() || !files.RenderWavFromEvents().empty()) {
            std::fprintf(stderr, "cannot record: %s\n", problem.c_str());
            return false;
        }
        files.Observe(nullptr);
    }
    out.StartMetronome();
    std::vector<double> sendUs, noteLateUs;
    std::vector<int64_t> sentAt;
    while (NowUs() < start + seconds * 1'000'000LL) {
        const int64_t t0 = NowUs();
        out.SendNote(1, 0, 60, 100);
        const int64_t t1 = NowUs();
        out.SendNote(0, 0, 60, 0);
        sendUs.push_back(double(t1 - t0));
        sentAt.push_back(t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    out.StopMetronome();
    out.Close();
    const std::string problem = files.Close();
    {
        std::lock_guard<std::mutex> g(device->sink->lock_);
        for (size_t i = 0; i < sentAt.size() && i < device->sink->noteArrivedUs.size(); ++i)
            noteLateUs.push_back(double(device->sink->noteArrivedUs[i] - sentAt[i]));
        std::vector<double> clicks;
        for (double v : device->sink->clickLateUs)
            clicks.push_back(std::abs(v));
        std::printf("%s%s:\n", what, mode == tMode::None ? "" : (wav ? " (WAV and MIDI)" : " (MIDI)"));
        Print("", "send a note (call)", sendUs);
        Print("", "note at the port", noteLateUs);
        Print("", "click off its time", clicks);
    }
    if (mode == tMode::Stalled)
        std::printf("  writes stalled: %d; at Stop: %s\n", stalls.load(),
                    problem.empty() ? "whole" : problem.c_str());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 8;
    if (seconds < 7) {
        std::fprintf(stderr, "usage: bench_recording_stall [seconds>=7]\n");
        return 2;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "melodeck-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return 1;
    const std::filesystem::path folder = pattern;
    std::printf("notes every 20 ms and clicks at 480 bpm for %d s into a port that notes their arrival\n",
                seconds);
    bool ok = Run(tMode::None, seconds, folder) && Run(tMode::Healthy, seconds, folder) &&
              Run(tMode::Stalled, seconds, folder);
    std::filesystem::remove_all(folder);
    std::printf("goal: with the stalled disk, the same figures as without recording\n");
    return ok ? 0 : 1;
}
