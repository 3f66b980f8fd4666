// Real-time click timing of the software MIDI stream: plays the metronome at
// 200 bpm into a sink that notes when each click arrives, and prints how far
// the clicks stray from the ideal grid.
//
//   bench_midi_clicks [clicks=200] [bpm=200]

#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;

class tArrivalSink : public midisys::iMidiSink {
public:
    bool Send(uint32_t message, int64_t) override
    {
        const auto now = steady::now();
        if ((message & 0xFF) != 0x99)
            return true;
        std::lock_guard<std::mutex> g(lock_);
        arrivals_.push_back(now);
        arrived_.notify_all();
        return true;
    }
    bool SetVolume(uint32_t, int64_t) override { return true; }
    std::vector<steady::time_point> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(lock_);
        arrived_.wait(g, [&] { return arrivals_.size() >= n; });
        return arrivals_;
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<steady::time_point> arrivals_;
};

class tArrivalDevice : public midisys::iMidiDevice {
public:
    std::wstring Name() const override { return L"Arrival timer"; }
    std::shared_ptr<midisys::iMidiSink> Open() override { return sink; }
    std::shared_ptr<tArrivalSink> sink = std::make_shared<tArrivalSink>();
};

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char** argv)
{
    const size_t clicks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
    const unsigned bpm = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    if (clicks < 2 || bpm == 0 || bpm > 65535) {
        std::fprintf(stderr, "usage: bench_midi_clicks [clicks>=2] [bpm 1..65535]\n");
        return 2;
    }
    auto device = std::make_shared<tArrivalDevice>();
    midisys::ScopedMidiDevices devices({device});
    CMidiOutput out;
    if (!out.Open(0) || !out.SetMetronomeTempo(static_cast<uint16_t>(bpm))) {
        std::fprintf(stderr, "cannot open the stream\n");
        return 1;
    }
    const auto beat = std::chrono::microseconds(60000000 / bpm);
    std::printf("software stream, %u bpm (%lld us a beat), %zu clicks: about %.0f s\n", bpm,
                static_cast<long long>(beat.count()), clicks,
                static_cast<double>(clicks * beat.count()) / 1e6);
    const auto start = steady::now();
    out.StartMetronome();
    const auto arrivals = device->sink->WaitFor(clicks);
    out.Close();

    // The grid starts one beat after the start, as the first event's delta
    // says; every click is measured against it, so drift shows as well.
    std::vector<double> deviation;
    double late = 0;
    for (size_t k = 0; k < clicks; ++k) {
        const auto ideal = start + beat * static_cast<long long>(k + 1);
        const double us = std::chrono::duration<double, std::micro>(arrivals[k] - ideal).count();
        deviation.push_back(std::abs(us));
        late += us;
    }
    std::printf("deviation from the grid (us): median %.1f  p99 %.1f  max %.1f  mean signed %.1f\n",
                Percentile(deviation, 0.5), Percentile(deviation, 0.99),
                *std::max_element(deviation.begin(), deviation.end()), late / static_cast<double>(clicks));
    return 0;
}
