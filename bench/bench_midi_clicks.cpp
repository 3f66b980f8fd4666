// Real-time click timing of the software MIDI stream for an external port
// (a sink that sends at once, as an ALSA port does): plays the metronome into
// a sink that notes when each click arrives and when it was due, and prints
// how late the clicks reach it. Then the same with a plain condition-variable
// wait and no thread tuning, as the stream waited before. Goal: p99 <= 200 us.
//
//   bench_midi_clicks [clicks=100] [bpm=200]

#include "midi/MidiOutput.h"
#include "midi/MidiSinks.h"
#include "midi/StreamClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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
        if ((message & 0xFF) != 0x99)
            return true;
        std::lock_guard<std::mutex> g(lock_);
        lateUs_.push_back(double(now - dueUs));
        arrived_.notify_all();
        return true;
    }
    bool SetVolume(uint32_t, int64_t) override { return true; }
    std::vector<double> WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(lock_);
        arrived_.wait(g, [&] { return lateUs_.size() >= n; });
        return std::vector<double>(lateUs_.begin(), lateUs_.begin() + static_cast<long>(n));
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<double> lateUs_;
};

class tArrivalDevice : public midisys::iMidiDevice {
public:
    std::wstring Name() const override { return L"Arrival timer"; }
    std::shared_ptr<midisys::iMidiSink> Open() override { return sink; }
    std::shared_ptr<tArrivalSink> sink = std::make_shared<tArrivalSink>();
};

// How the stream waited before: a condition variable's timed wait, at the
// thread's default timer slack and priority.
class tPlainTimer : public midisys::iStreamTimer {
public:
    int64_t NowUs() override { return ::NowUs(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineUs) override
    {
        if (deadlineUs == midisys::kNoDeadline)
            wake_.wait(lock);
        else
            wake_.wait_until(lock, steady::time_point(std::chrono::microseconds(deadlineUs)));
    }
    void Wake() override { wake_.notify_all(); }

private:
    std::condition_variable wake_;
};

class tPlainClock : public midisys::iStreamClock {
public:
    int64_t NowUs() override { return ::NowUs(); }
    std::unique_ptr<midisys::iStreamTimer> CreateTimer() override { return std::make_unique<tPlainTimer>(); }
};

double Percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * double(v.size() - 1) + 0.5));
    return v[i];
}

bool Play(std::shared_ptr<midisys::iStreamClock> clock, size_t clicks, unsigned bpm, const char* what)
{
    auto device = std::make_shared<tArrivalDevice>();
    midisys::ScopedMidiDevices devices({device}, std::move(clock));
    CMidiOutput out;
    if (!out.Open(0) || !out.SetMetronomeTempo(static_cast<uint16_t>(bpm))) {
        std::fprintf(stderr, "cannot open the stream\n");
        return false;
    }
    out.StartMetronome();
    const auto late = device->sink->WaitFor(clicks);
    out.Close();
    std::vector<double> off;
    for (double v : late)
        off.push_back(std::abs(v));
    std::printf("%-38s clicks %4zu  p50 %7.1f us  p99 %7.1f us  max %7.1f us  (mean late %.1f us)\n", what,
                clicks, Percentile(off, 0.5), Percentile(off, 0.99),
                *std::max_element(off.begin(), off.end()), [&] {
                    double sum = 0;
                    for (double v : late)
                        sum += v;
                    return sum / double(late.size());
                }());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const size_t clicks = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const unsigned bpm = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    if (clicks < 2 || bpm == 0 || bpm > 65535) {
        std::fprintf(stderr, "usage: bench_midi_clicks [clicks>=2] [bpm 1..65535]\n");
        return 2;
    }
    std::printf("software stream into an external port, %u bpm, %zu clicks (about %.0f s each run):\n", bpm,
                clicks, double(clicks) * 60.0 / bpm);
    std::printf("time from each click's due time to its arrival at the port\n");
    if (!Play(midisys::SteadyStreamClock(), clicks, bpm, "absolute deadlines, slack 1 ns, RT"))
        return 1;
    if (!Play(std::make_shared<tPlainClock>(), clicks, bpm, "plain condition-variable wait"))
        return 1;
    std::printf("goal: p99 <= 200 us\n");
    return 0;
}
