// The embedded synth's stream on Windows' audio engine, under Wine with its
// PulseAudio driver, heard at a private PulseAudio server's null sink. Runs
// as the child of tests/windows/sink_probe (scripts/wine-bench-wasapi.sh
// sets it all up), which records the sink's monitor and answers over
// standard input and output. Prints:
//   - touch to sound at the sink, p50/p99/max: a touch is a click asked for
//     at once and a Wake, with the stream playing, and from a stopped stream
//     (the sink still awake);
//   - clicks' offset from their grid at the sink, in samples, and the gaps
//     seen in the sink's stream;
//   - CPU while idle: the stream open and stopped, the sink suspended, for
//     the Windows process (all of Wine's threads in it) and the server.
//
//   bench_wasapi [touches=100]
#include "midi/PlayerThread.h"
#include "midi/ServerStream.h"
#include "windows/ClickSource.h"
#include "windows/SinkProbe.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using midisys::player::NowUs;
using test_support::tClickSource;
using test_support::tOnset;
using test_support::tSinkProbe;

constexpr int kLevel = 8000;
constexpr int kBurstFrames = 240;
// The recorder's times for the first frames after the sink resumes.
constexpr int64_t kSlackUs = 25000;

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

double Percentile(std::vector<int64_t> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<double>(values[std::min(at, values.size() - 1)]) / 1000.0;
}

// Each touch's latency: the first onset heard after it (within its slack)
// and before the next touch.
std::vector<int64_t> Latencies(const std::vector<int64_t>& touches, const std::vector<tOnset>& heard,
                               int& unheard)
{
    std::vector<int64_t> latencies;
    unheard = 0;
    size_t next = 0;
    for (size_t i = 0; i < touches.size(); ++i) {
        const int64_t from = touches[i] - kSlackUs;
        const int64_t until = i + 1 < touches.size() ? touches[i + 1] - kSlackUs : INT64_MAX;
        while (next < heard.size() && heard[next].playedUs < from)
            ++next;
        if (next < heard.size() && heard[next].playedUs < until) {
            latencies.push_back(heard[next].playedUs - touches[i]);
            ++next;
        } else {
            ++unheard;
        }
    }
    return latencies;
}

void Report(const char* what, const std::vector<int64_t>& latencies, int unheard)
{
    std::printf("%s: %zu touches, p50 %.1f ms, p99 %.1f ms, max %.1f ms, min %.1f ms; %d not heard\n", what,
                latencies.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                Percentile(latencies, 1.0), Percentile(latencies, 0.0), unheard);
}

struct tBench {
    tSinkProbe probe;
    tClickSource source;
    std::unique_ptr<midisys::iServerStream> stream;

    bool Open(int64_t corkAfterUs)
    {
        stream.reset();
        midisys::tServerStreamOptions options;
        options.corkAfterUs = corkAfterUs;
        midisys::tServerOpenError error;
        stream = midisys::OpenWasapiStream(source, options, error);
        if (!stream)
            std::printf("bench_wasapi: the stream did not open: %s\n", error.why.c_str());
        return stream != nullptr;
    }

    int64_t Touch()
    {
        const int64_t now = NowUs();
        source.ClickAt(now, kBurstFrames);
        stream->Wake();
        return now;
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (!tSinkProbe::Available()) {
        std::printf("bench_wasapi: run it under tests/windows/sink_probe (scripts/wine-bench-wasapi.sh)\n");
        return 2;
    }
    const int touches = argc > 1 ? std::max(10, std::atoi(argv[1])) : 100;
    tBench bench;
    int64_t clockError = 0;
    bench.probe.Offset(&clockError);
    std::printf("clocks linked to within %.2f ms\n", static_cast<double>(clockError) / 1000.0);
    std::mt19937 random(28);

    // Playing: the stream never stops between touches 120-250 ms apart.
    if (!bench.Open(60000000))
        return 1;
    bench.Touch();
    SleepMs(300);
    {
        std::vector<int64_t> at;
        std::uniform_int_distribution<int> gap(120, 250);
        for (int i = 0; i < touches; ++i) {
            at.push_back(bench.Touch());
            SleepMs(gap(random));
        }
        SleepMs(300);
        int unheard = 0;
        const auto latencies =
            Latencies(at, bench.probe.Onsets(at.front() - kSlackUs, NowUs(), kLevel), unheard);
        Report("touch to sound, stream playing", latencies, unheard);
        const midisys::tServerStreamStats stats = bench.stream->Stats();
        std::printf("  queued %d frames, engine ahead %.1f ms at the last period, underruns seen %llu\n",
                    stats.bufferFrames, static_cast<double>(stats.latencyUs) / 1000.0,
                    static_cast<unsigned long long>(stats.underruns));
    }

    // Clicks on a grid, 4807 frames apart, on the same running stream.
    {
        constexpr int64_t kSpacing = 4807;
        const int clicks = touches;
        const size_t before = bench.source.Clicks().size();
        const int64_t start = NowUs() + 100000;
        for (int i = 0; i < clicks; ++i)
            bench.source.ClickAt(start + i * kSpacing * 1000000 / 48000);
        const int64_t end = start + clicks * kSpacing * 1000000 / 48000;
        while (NowUs() < end + 300000)
            SleepMs(50);
        const std::vector<tOnset> heard = bench.probe.Onsets(start - kSlackUs, end + 100000, kLevel);
        std::vector<tClickSource::tClick> rendered = bench.source.Clicks();
        rendered.erase(rendered.begin(), rendered.begin() + static_cast<std::ptrdiff_t>(before));
        if (heard.size() != rendered.size() || heard.empty()) {
            std::printf("clicks: %zu heard of %zu rendered\n", heard.size(), rendered.size());
        } else {
            // Against the first click: within a stretch without gaps every
            // click lies on its sample; a gap moves all that follow.
            int64_t worst = 0;
            int gaps = 0;
            int64_t shift = 0;
            std::vector<int64_t> offClock;
            for (size_t i = 1; i < heard.size(); ++i) {
                const int64_t off =
                    (heard[i].frame - heard[0].frame) - (rendered[i].frame - rendered[0].frame);
                if (std::llabs(off - shift) > 1) {
                    ++gaps;
                    shift = off;
                }
                worst = std::max(worst, std::llabs(off - shift));
            }
            for (size_t i = 0; i < heard.size(); ++i)
                offClock.push_back(heard[i].playedUs - rendered[i].expectedUs);
            std::printf(
                "clicks: %zu on a grid, at most %lld samples off the grid between gaps, %d gaps in the "
                "sink's stream (%lld frames in all)\n",
                heard.size(), static_cast<long long>(worst), gaps, static_cast<long long>(shift));
            std::printf("  played %.2f..%.2f ms after the stream's clock said (p50 %.2f)\n",
                        Percentile(offClock, 0.0), Percentile(offClock, 1.0), Percentile(offClock, 0.5));
        }
    }

    // From stopped: the stream stops 50 ms after each touch; the sink stays
    // awake (it suspends after a second).
    if (!bench.Open(50000))
        return 1;
    {
        std::vector<int64_t> at;
        std::uniform_int_distribution<int> gap(250, 400);
        for (int i = 0; i < touches / 2; ++i) {
            while (!bench.stream->Stats().corked)
                SleepMs(5);
            SleepMs(gap(random) - 200);
            at.push_back(bench.Touch());
            SleepMs(200);
        }
        SleepMs(300);
        int unheard = 0;
        const auto latencies =
            Latencies(at, bench.probe.Onsets(at.front() - kSlackUs, NowUs(), kLevel), unheard);
        Report("touch to sound, stream stopped", latencies, unheard);
        std::printf("  stops %llu\n", static_cast<unsigned long long>(bench.stream->Stats().corks));
    }

    // Idle: stopped, the sink suspended.
    {
        const int64_t waitUntil = NowUs() + 5000000;
        while (bench.probe.SinkState() != "SUSPENDED" && NowUs() < waitUntil)
            SleepMs(50);
        const std::string state = bench.probe.SinkState();
        const tSinkProbe::tCpu before = bench.probe.Cpu();
        SleepMs(10000);
        const tSinkProbe::tCpu after = bench.probe.Cpu();
        const double wall = static_cast<double>(after.atUs - before.atUs);
        std::printf(
            "idle (stream stopped, sink %s): Windows process %.2f %% of a core, sound server %.2f %%\n",
            state.c_str(), 100.0 * static_cast<double>(after.childUs - before.childUs) / wall,
            100.0 * static_cast<double>(after.serverUs - before.serverUs) / wall);
        std::printf("  the sink %s after it\n", bench.probe.SinkState().c_str());
        // The same with no stream at all: what Wine's own threads cost.
        bench.stream.reset();
        const tSinkProbe::tCpu closedBefore = bench.probe.Cpu();
        SleepMs(10000);
        const tSinkProbe::tCpu closedAfter = bench.probe.Cpu();
        const double closedWall = static_cast<double>(closedAfter.atUs - closedBefore.atUs);
        std::printf("idle (no stream): Windows process %.2f %% of a core, sound server %.2f %%\n",
                    100.0 * static_cast<double>(closedAfter.childUs - closedBefore.childUs) / closedWall,
                    100.0 * static_cast<double>(closedAfter.serverUs - closedBefore.serverUs) / closedWall);
    }
    return 0;
}
