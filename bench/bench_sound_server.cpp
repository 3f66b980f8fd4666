// The embedded synth on real sound servers, side by side: a private
// PulseAudio, a private PipeWire with our native stream (at node.latency 256
// and 128) and the same PipeWire through its PulseAudio service, each with a
// null sink at 48 kHz whose monitor is recorded. For each:
//  - touch to sound at the sink: from Send to the note's first sample as the
//    sink mixes it (p50, p99, max), and the first note after the stream
//    stopped and the sink suspended;
//  - clicks at the sink: distance of each of 32 clicks at 200 bpm from an
//    even grid, in samples;
//  - CPU of this process and of the server per wall second while connected
//    and idle, and whether the sink suspended;
//  - underruns while the metronome plays at 200 bpm with a note every 150 ms;
//  - from the server's return after a SIGKILL to the first note heard.
// The board's part of touch to sound (frame written to note sent) is what
// bench_latency prints; add the two.
//
// Each line ends with the machine's load average as it was measured: the
// figures of a loaded machine are not those of a quiet one.
//
//   bench_sound_server [seconds-of-metronome=60]
//   MELODECK_BENCH_ONLY=pulse|pipewire|pipewire128|pipewire-pulse: one server alone

#include "midi/FluidSynthSink.h"
#include "midi/PlayerThread.h"
#include "midi/WavFile.h"
#include "support/Onsets.h"
#include "support/PipeWireServer.h"
#include "support/PulseServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace midisys;
using test_support::tMonitorRecorder;
using test_support::tPipeWireServer;
using test_support::tPulseServer;

namespace {

constexpr int kRate = 48000;
constexpr uint8_t kWoodBlock = 115;
constexpr int64_t kBeatUs = 300000; // 200 bpm

uint32_t Message(uint8_t status, uint8_t d1, uint8_t d2 = 0)
{
    return status | uint32_t(d1) << 8 | uint32_t(d2) << 16;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The load averages of the last 1, 5 and 15 minutes.
std::string Load()
{
    std::ifstream file("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    file >> one >> five >> fifteen;
    char text[64];
    std::snprintf(text, sizeof text, "[load %.2f %.2f %.2f]", one, five, fifteen);
    return text;
}

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; !done(); waited += 20) {
        if (waited > timeoutMs)
            return false;
        SleepMs(20);
    }
    return true;
}

std::vector<size_t> Onsets(const std::vector<int16_t>& left, size_t from = 0)
{
    return test_support::MonitorOnsets(left, kRate, from);
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Distance of each onset from the grid, placed where most onsets lie (the
// median phase): one stray onset, say from the settling before, must not
// become the grid.
std::vector<double> OffGrid(const std::vector<size_t>& onsets)
{
    std::vector<double> off;
    if (onsets.empty())
        return off;
    const double beat = double(kBeatUs) * kRate / 1e6;
    std::vector<double> phases;
    for (size_t onset : onsets)
        phases.push_back(std::fmod(double(onset - onsets[0]) + beat / 2, beat));
    std::nth_element(phases.begin(), phases.begin() + long(phases.size() / 2), phases.end());
    const double phase = phases[phases.size() / 2];
    for (size_t onset : onsets) {
        const double d = std::fmod(double(onset - onsets[0]) + beat / 2, beat) - phase;
        off.push_back(std::fabs(std::remainder(d, beat)));
    }
    return off;
}

double CpuSeconds(pid_t pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream sched(task.path() / "schedstat");
        double ns = 0;
        if (sched >> ns)
            total += ns / 1e9;
    }
    return total;
}

// How late a SCHED_FIFO thread wakes up from 1 ms sleeps, as the audio
// thread would: what the machine grants real-time threads (a virtual machine
// whose host deschedules it grants less than its priorities say).
void RealtimeLateness(int seconds)
{
    std::vector<double> late;
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 4;
        const bool fifo = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        int64_t next = player::NowUs();
        for (int i = 0; i < seconds * 1000; ++i) {
            next += 1000;
            player::SleepUntil(next);
            late.push_back((player::NowUs() - next) / 1000.0);
        }
        if (!fifo)
            late.clear();
    });
    probe.join();
    if (late.empty()) {
        std::printf("real-time wake-ups: SCHED_FIFO not granted\n");
        return;
    }
    const auto over = std::count_if(late.begin(), late.end(), [](double ms) { return ms > 2.0; });
    std::printf("a SCHED_FIFO thread waking every 1 ms: late p99 %.2f ms, p99.9 %.2f ms, max "
                "%.2f ms, %ld of %zu over 2 ms %s\n",
                Percentile(late, 0.99), Percentile(late, 0.999), Percentile(late, 1.0), long(over),
                late.size(), Load().c_str());
}

// One private server of a kind, as the suites start it.
class tServer {
public:
    enum class tKind { Pulse, PipeWire, PipeWire128, PipeWirePulse };
    explicit tServer(tKind kind) : kind_(kind) {}

    bool Start()
    {
        const bool ok =
            kind_ == tKind::Pulse ? pulse_.Start() : pipewire_.Start(kind_ == tKind::PipeWirePulse);
        if (!ok)
            std::printf("%s: not started: %s\n", Name(),
                        kind_ == tKind::Pulse ? pulse_.Why().c_str() : pipewire_.Why().c_str());
        return ok;
    }
    const char* Name() const
    {
        switch (kind_) {
        case tKind::Pulse:
            return "PulseAudio";
        case tKind::PipeWire:
            return "PipeWire native 256";
        case tKind::PipeWire128:
            return "PipeWire native 128";
        case tKind::PipeWirePulse:
            return "pipewire-pulse";
        }
        return "?";
    }
    tFluidSynthSink::tOptions Options() const
    {
        tFluidSynthSink::tOptions options;
        options.sampleRate = kRate;
        options.corkAfterUs = 200000;
        options.server = kind_ == tKind::Pulse || kind_ == tKind::PipeWirePulse ? "pulse" : "pipewire";
        options.bufferFrames = kind_ == tKind::PipeWire128 ? 128 : 256;
        return options;
    }
    std::string Address() const
    {
        return kind_ == tKind::Pulse ? pulse_.Address() : "unix:" + pipewire_.Dir() + "/pulse/native";
    }
    std::string SinkState() const
    {
        return kind_ == tKind::Pulse ? pulse_.SinkState() : pipewire_.SinkState();
    }
    std::vector<pid_t> Pids() const
    {
        if (kind_ == tKind::Pulse)
            return {pulse_.Pid()};
        return pipewire_.Pids();
    }
    bool Monitor(tMonitorRecorder& recorder) const { return recorder.Start(Address().c_str()); }
    void Kill() { kind_ == tKind::Pulse ? pulse_.Kill() : pipewire_.Kill(); }
    bool Restart() { return kind_ == tKind::Pulse ? pulse_.Restart() : pipewire_.Restart(); }
    bool OnPulse() const { return kind_ == tKind::Pulse; }

private:
    tKind kind_;
    tPulseServer pulse_;
    tPipeWireServer pipewire_;
};

struct tFigures {
    double p50 = NAN, p99 = NAN, max = NAN, afterSuspend = NAN;
    double clicksMax = NAN;
    size_t clicksHeard = 0;
    double selfIdle = NAN, serverIdle = NAN, serverExtra = NAN;
    std::string sinkIdle;
    long underruns = -1;
    double backMs = NAN;
};

// A PulseAudio null sink runs far ahead of the clock whenever it first
// wakes for a new stream (see SoundServerTest): wake, stop and suspend once.
void Settle(tFluidSynthSink& sink, const tServer& server)
{
    // No reverb or chorus on the notes: a tail between notes would hide
    // where the next one starts.
    for (uint8_t controller : {91, 93})
        sink.Send(Message(0xB0, controller, 0), 0);
    if (!server.OnPulse())
        return;
    sink.Send(Message(0xB0, 7, 0), 0);
    sink.Send(Message(0x90, 60, 1), 0);
    sink.Send(Message(0x80, 60), 0);
    sink.Send(Message(0xB0, 7, 100), 0);
    WaitFor([&] { return sink.ServerStats().corked; }, 6000);
    WaitFor([&] { return server.SinkState() == "SUSPENDED"; }, 4000);
}

// From Send to the note's first sample at the sink. PulseAudio's null sink
// hands its monitor each stretch as it mixes it, and the recorder times the
// frames from that; pipewire-pulse hands them on later and in lumps, so
// there the time the frame arrived is taken: an upper bound, late by up to
// one of the monitor's periods.
bool gArrivalBound = false;

double NoteHeardMs(tFluidSynthSink& sink, tMonitorRecorder& monitor, int holdMs = 120)
{
    const size_t from = monitor.Samples().size();
    const int64_t sent = player::NowUs();
    sink.Send(Message(0x90, 72, 127), 0);
    SleepMs(holdMs);
    sink.Send(Message(0x80, 72), 0);
    const auto onsets = Onsets(monitor.Samples(), from);
    if (onsets.empty())
        return NAN;
    return ((gArrivalBound ? monitor.ArrivedUs(onsets[0]) : monitor.PlayedUs(onsets[0])) - sent) / 1000.0;
}

void TouchToSound(tServer& server, tFigures& f, int notes)
{
    tFluidSynthSink sink(server.Options());
    Settle(sink, server);
    tMonitorRecorder monitor;
    server.Monitor(monitor);
    sink.Send(Message(0xC0, kWoodBlock), 0);
    std::vector<double> ms;
    for (int i = 0; i < notes; ++i) {
        SleepMs(i == 0 ? 200 : 100 + (i * 37) % 50); // off any period's grid; the stream keeps playing
        const double heard = NoteHeardMs(sink, monitor);
        if (!std::isnan(heard))
            ms.push_back(heard);
    }
    f.p50 = Percentile(ms, 0.5);
    f.p99 = Percentile(ms, 0.99);
    f.max = Percentile(ms, 1.0);
    std::printf(
        "%-20s touch to sound at the sink p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms (%zu of %d heard) %s\n",
        server.Name(), f.p50, f.p99, f.max, ms.size(), notes, Load().c_str());
}

void AfterSuspend(tServer& server, tFigures& f, int times)
{
    tFluidSynthSink sink(server.Options());
    Settle(sink, server);
    sink.Send(Message(0xC0, kWoodBlock), 0);
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        WaitFor([&] { return sink.ServerStats().corked; }, 6000);
        WaitFor([&] { return server.SinkState() == "SUSPENDED"; }, 8000);
        // PipeWire's monitor keeps its sink running: listen from the suspend on.
        tMonitorRecorder monitor;
        server.Monitor(monitor);
        const double heard = NoteHeardMs(sink, monitor, 150);
        if (!std::isnan(heard))
            ms.push_back(heard);
    }
    f.afterSuspend = Percentile(ms, 1.0);
    std::printf("%-20s first note after stop + suspend: p50 %6.2f ms  max %6.2f ms (%zu of %d heard) %s\n",
                server.Name(), Percentile(ms, 0.5), f.afterSuspend, ms.size(), times, Load().c_str());
}

void Clicks(tServer& server, tFigures& f, int clicks)
{
    // The synth's own frames too, as a recording takes them: where the sink
    // is off and these are not, the frames were moved on the way.
    const std::string wavPath = std::filesystem::temp_directory_path() / "melodeck-bench-clicks.wav";
    auto options = server.Options();
    options.record = std::make_shared<tWavWriter>(kRate);
    options.record->Open(wavPath);
    auto owned = std::make_unique<tFluidSynthSink>(options);
    tFluidSynthSink& sink = *owned;
    Settle(sink, server);
    tMonitorRecorder monitor;
    server.Monitor(monitor);
    const uint64_t before = sink.ServerStats().underruns;
    player::PrepareThread(); // as the stream's player, which hands the clicks over
    int64_t due = player::NowUs() + 100000;
    sink.SendAt(Message(0xC9, 0), due - 50000);
    // Handed over a little ahead, as the stream's player does.
    for (int k = 0; k < clicks; ++k, due += kBeatUs) {
        player::SleepUntil(due - tFluidSynthSink::kLeadUs);
        // One sound for every click: an accent's attack rises otherwise, and
        // would be found a few samples off where it lies.
        sink.SendAt(Message(0x99, 76, 127), due);
        sink.SendAt(Message(0x89, 76), due + 50000);
    }
    player::SleepUntil(due + 200000);
    const auto onsets = Onsets(monitor.Samples());
    const auto off = OffGrid(onsets);
    f.clicksMax = Percentile(off, 1.0);
    f.clicksHeard = onsets.size();
    const auto underruns = static_cast<unsigned long long>(sink.ServerStats().underruns - before);
    monitor.Stop();
    std::vector<double> inWav;
    owned.reset(); // flushes the recording
    options.record->Close();
    tWavContents file;
    if (ReadWavFile(wavPath, file)) {
        std::vector<int16_t> left(file.samples.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = file.samples[2 * i];
        inWav = OffGrid(Onsets(left));
    }
    std::filesystem::remove(wavPath);
    std::printf(
        "%-20s clicks off an even grid at the sink: p99 %4.0f max %4.0f samples (%zu of %d clicks; %llu "
        "underruns); in the synth's frames max %.0f %s\n",
        server.Name(), Percentile(off, 0.99), f.clicksMax, onsets.size(), clicks, underruns,
        Percentile(inWav, 1.0), Load().c_str());
}

double ServerCpu(const tServer& server)
{
    double total = 0;
    for (pid_t pid : server.Pids())
        total += CpuSeconds(pid);
    return total;
}

void Idle(tServer& server, tFigures& f, double seconds)
{
    auto measure = [&](double& self, double& srv) {
        const double s0 = CpuSeconds(getpid());
        const double v0 = ServerCpu(server);
        const int64_t t0 = player::NowUs();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall = (player::NowUs() - t0) / 1e6;
        self = 100.0 * (CpuSeconds(getpid()) - s0) / wall;
        srv = 100.0 * (ServerCpu(server) - v0) / wall;
    };
    double baseSelf = 0, baseServer = 0;
    WaitFor([&] { return server.SinkState() == "SUSPENDED"; }, 8000);
    measure(baseSelf, baseServer);
    tFluidSynthSink sink(server.Options());
    sink.Send(Message(0x90, 72, 100), 0);
    sink.Send(Message(0x80, 72), 0);
    // The tail, then the stop and the suspend, whose own work is not idle.
    SleepMs(1000);
    WaitFor([&] { return sink.ServerStats().corked; }, 8000);
    WaitFor([&] { return server.SinkState() == "SUSPENDED"; }, 8000);
    SleepMs(500);
    measure(f.selfIdle, f.serverIdle);
    f.serverExtra = f.serverIdle - baseServer;
    f.sinkIdle = server.SinkState();
    std::printf("%-20s idle, connected: this process %5.2f %% of a core, server %5.2f %% (%+.2f %% over no "
                "client), sink %s %s\n",
                server.Name(), f.selfIdle, f.serverIdle, f.serverExtra, f.sinkIdle.c_str(), Load().c_str());
}

void Metronome(tServer& server, tFigures& f, int seconds)
{
    tFluidSynthSink sink(server.Options());
    Settle(sink, server);
    sink.Send(Message(0xC0, kWoodBlock), 0);
    const uint64_t before = sink.ServerStats().underruns;
    const int64_t start = player::NowUs();
    int64_t due = start + 100000;
    int64_t nextNote = start + 75000;
    while (player::NowUs() - start < int64_t(seconds) * 1000000) {
        const int64_t now = player::NowUs();
        if (now >= due - tFluidSynthSink::kLeadUs) {
            sink.SendAt(Message(0x99, 76, 100), due);
            sink.SendAt(Message(0x89, 76), due + 50000);
            due += kBeatUs;
        }
        if (now >= nextNote) {
            sink.Send(Message(0x90, uint8_t(60 + (nextNote / 1000) % 12), 90), 0);
            sink.Send(Message(0x80, uint8_t(60 + (nextNote / 1000) % 12)), 0);
            nextNote += 150000;
        }
        SleepMs(2);
    }
    f.underruns = static_cast<long>(sink.ServerStats().underruns - before);
    std::printf("%-20s %d s of clicks at 200 bpm and a note every 150 ms: %ld underruns %s\n", server.Name(),
                seconds, f.underruns, Load().c_str());
}

void Return(tServer& server, tFigures& f)
{
    tFluidSynthSink sink(server.Options());
    Settle(sink, server);
    server.Kill();
    WaitFor([&] { return !sink.OnSoundServer(); }, 3000);
    SleepMs(1500);
    if (!server.Restart()) {
        std::printf("%-20s did not start again\n", server.Name());
        return;
    }
    const int64_t back = player::NowUs();
    tMonitorRecorder monitor;
    server.Monitor(monitor);
    sink.Send(Message(0xC0, kWoodBlock), 0);
    // A note every 50 ms until one is heard.
    double heardAt = NAN;
    while (player::NowUs() - back < 5000000 && std::isnan(heardAt)) {
        const size_t from = monitor.Samples().size();
        sink.Send(Message(0x90, 72, 127), 0);
        SleepMs(50);
        sink.Send(Message(0x80, 72), 0);
        const auto onsets = Onsets(monitor.Samples(), from);
        if (!onsets.empty())
            heardAt = ((gArrivalBound ? monitor.ArrivedUs(onsets[0]) : monitor.PlayedUs(onsets[0])) - back) /
                      1000.0;
    }
    f.backMs = heardAt;
    std::printf("%-20s killed, started again: first note heard %.0f ms after the server answered %s\n",
                server.Name(), heardAt, Load().c_str());
}

tFigures Measure(tServer::tKind kind, int metronomeSeconds)
{
    tFigures f;
    tServer server(kind);
    if (!server.Start())
        return f;
    gArrivalBound = !server.OnPulse();
    Idle(server, f, 5.0);
    AfterSuspend(server, f, 5);
    TouchToSound(server, f, 40);
    Clicks(server, f, 32);
    Metronome(server, f, metronomeSeconds);
    Return(server, f);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    // Line by line: a private server forked from here must not take a
    // copy of what is not printed yet.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    if (FindSynthSoundFont().empty()) {
        std::printf("no General MIDI SoundFont installed\n");
        return 0;
    }
    using tKind = tServer::tKind;
    std::vector<std::pair<tKind, std::string>> kinds = {{tKind::PipeWire, "pipewire"},
                                                        {tKind::PipeWire128, "pipewire128"},
                                                        {tKind::PipeWirePulse, "pipewire-pulse"},
                                                        {tKind::Pulse, "pulse"}};
    if (const char* only = std::getenv("MELODECK_BENCH_ONLY"))
        kinds.erase(
            std::remove_if(kinds.begin(), kinds.end(), [&](const auto& k) { return k.second != only; }),
            kinds.end());
    std::vector<std::pair<std::string, tFigures>> all;
    for (const auto& [kind, key] : kinds) {
        tServer named(kind);
        all.emplace_back(named.Name(), Measure(kind, seconds));
    }
    RealtimeLateness(5);
    std::printf("\n%-20s %8s %8s %8s %9s %8s %7s %7s %8s %-10s %9s %8s\n", "server", "p50 ms", "p99 ms",
                "max ms", "susp. ms", "clicks", "self %", "srv %", "srv+ %", "idle sink", "underruns",
                "back ms");
    for (const auto& [name, f] : all)
        std::printf("%-20s %8.2f %8.2f %8.2f %9.2f %8.0f %7.2f %7.2f %8.2f %-10s %9ld %8.0f\n", name.c_str(),
                    f.p50, f.p99, f.max, f.afterSuspend, f.clicksMax, f.selfIdle, f.serverIdle, f.serverExtra,
                    f.sinkIdle.c_str(), f.underruns, f.backMs);
    return 0;
}
