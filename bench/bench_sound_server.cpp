// The embedded synth on a real sound server: a private PulseAudio server
// (null sink at 48 kHz, suspend-on-idle) whose sink's monitor is recorded.
// Each figure is printed for our own stream and, where it can be measured,
// for FluidSynth's own PulseAudio driver (the old way) on the same run:
//  - note to sound at the sink: from Send to the note's first sample as the
//    sink mixes it (p50, p99, max), and the first note after the stream was
//    corked and the sink suspended;
//  - clicks at the sink and in the WAV file: distance of each click from
//    its grid (200 bpm), in samples;
//  - CPU of this process and of the server per wall second while connected
//    and idle;
//  - underruns the stream reports while the metronome plays at 200 bpm with
//    a note every 150 ms, two compile jobs running beside it.
// The board's part of touch to sound (frame written to note sent) is what
// bench_latency prints; add the two.
//
// Each line ends with the machine's load average as it was measured: the
// figures of a loaded machine are not those of a quiet one.
//
//   bench_sound_server [seconds-under-load=60]

#include "midi/FluidSynthSink.h"
#include "midi/PlayerThread.h"
#include "midi/WavFile.h"
#include "support/Onsets.h"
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

tFluidSynthSink::tOptions Options(const std::string& driver, std::shared_ptr<tWavWriter> wav = nullptr)
{
    tFluidSynthSink::tOptions options;
    options.sampleRate = kRate;
    options.fluidDriver = driver;
    options.record = std::move(wav);
    return options;
}

const char* Name(const std::string& driver)
{
    return driver.empty() ? "own stream" : "FluidSynth's pulseaudio driver";
}

// A null sink runs far ahead of the clock whenever it wakes without knowing
// the stream's latency yet (see SoundServerTest). With suspend-on-idle: wake,
// cork and suspend once, after which it wakes in time. Without: play until
// the stream's latency is what it asked for; it stays in time from then on.
// The stream is in time once the server takes its frames as fast as the
// clock runs, for a while: a latency read once before the sink caught up
// said nothing, and clicks sent meanwhile were all due before it asked.
void Settle(tFluidSynthSink& sink, tPulseServer& server, bool suspending)
{
    // No reverb or chorus on the notes: a tail between notes would hide
    // where the next one starts.
    for (uint8_t controller : {91, 93})
        sink.Send(Message(0xB0, controller, 0), 0);
    if (!sink.OnSoundServer()) {
        SleepMs(2500); // the old driver plays from the start
        return;
    }
    if (suspending) {
        sink.Send(Message(0xB0, 121), 0);
        WaitFor([&] { return sink.ServerStats().corked; }, 4000);
        WaitFor([&] { return server.SinkState() == "SUSPENDED"; }, 4000);
        return;
    }
    int inTime = 0;
    uint64_t frames = sink.ServerStats().frames;
    int64_t at = player::NowUs();
    WaitFor(
        [&] {
            sink.Send(Message(0xB0, 121), 0); // keeps the stream playing
            const tServerStreamStats stats = sink.ServerStats();
            const int64_t now = player::NowUs();
            const double rate = double(stats.frames - frames) * 1e6 / double(std::max<int64_t>(1, now - at));
            frames = stats.frames;
            at = now;
            inTime = std::fabs(rate - kRate) < kRate / 10 && stats.latencyUs < 20000 ? inTime + 1 : 0;
            return inTime >= 15;
        },
        8000);
}

void NoteToSound(tPulseServer& server, const std::string& driver, int notes, const char* beside = "")
{
    tFluidSynthSink sink(Options(driver));
    Settle(sink, server, false);
    tMonitorRecorder monitor;
    monitor.Start();
    sink.Send(Message(0xC0, kWoodBlock), 0);
    const uint64_t before = sink.ServerStats().underruns;
    std::vector<double> ms;
    for (int i = 0; i < notes; ++i) {
        SleepMs(i == 0 ? 200 : 250 + (i * 37) % 50); // off any period's grid
        const size_t from = monitor.Samples().size();
        const int64_t sent = player::NowUs();
        sink.Send(Message(0x90, 72, 127), 0);
        SleepMs(120);
        sink.Send(Message(0x80, 72), 0);
        const auto onsets = Onsets(monitor.Samples(), from);
        if (!onsets.empty())
            ms.push_back((monitor.PlayedUs(onsets[0]) - sent) / 1000.0);
    }
    // FluidSynth's driver does not tell its underruns.
    const std::string gaps = sink.OnSoundServer()
                                 ? std::to_string(sink.ServerStats().underruns - before) + " underruns"
                                 : "underruns unknown";
    std::printf(
        "note to sound at the sink%s, %-31s p50 %6.2f ms  p99 %6.2f ms  max %6.2f ms  (%zu of %d heard; "
        "%s) %s\n",
        beside, Name(driver), Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0), ms.size(),
        notes, gaps.c_str(), Load().c_str());
}

void FirstNoteAfterSilence(tPulseServer& server, int times)
{
    tFluidSynthSink sink(Options(""));
    Settle(sink, server, true);
    tMonitorRecorder monitor;
    monitor.Start();
    sink.Send(Message(0xC0, kWoodBlock), 0);
    std::vector<double> ms;
    for (int i = 0; i < times; ++i) {
        WaitFor([&] { return sink.ServerStats().corked; }, 6000);
        WaitFor([&] { return server.SinkState() == "SUSPENDED"; }, 4000);
        const size_t from = monitor.Samples().size();
        const int64_t sent = player::NowUs();
        sink.Send(Message(0x90, 72, 127), 0);
        SleepMs(150);
        sink.Send(Message(0x80, 72), 0);
        const auto onsets = Onsets(monitor.Samples(), from);
        if (!onsets.empty())
            ms.push_back((monitor.PlayedUs(onsets[0]) - sent) / 1000.0);
    }
    std::printf("first note after cork + suspend, own stream:        p50 %6.2f ms  max %6.2f ms  (%zu of %d "
                "heard) %s\n",
                Percentile(ms, 0.5), Percentile(ms, 1.0), ms.size(), times, Load().c_str());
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

void Clicks(tPulseServer& server, const std::string& driver, int clicks)
{
    const std::string wavPath = std::filesystem::temp_directory_path() / "melodeck-bench-clicks.wav";
    auto wav = std::make_shared<tWavWriter>(kRate);
    wav->Open(wavPath);
    std::vector<size_t> sinkOnsets;
    unsigned long long gaps = 0;
    {
        tFluidSynthSink sink(Options(driver, wav));
        Settle(sink, server, false);
        tMonitorRecorder monitor;
        monitor.Start();
        const uint64_t before = sink.ServerStats().underruns;
        int64_t due = player::NowUs() + 100000;
        sink.SendAt(Message(0xC9, 0), due - 50000);
        // Handed over a little ahead, as the stream's player does.
        for (int k = 0; k < clicks; ++k, due += kBeatUs) {
            player::SleepUntil(due - tFluidSynthSink::kLeadUs);
            sink.SendAt(Message(0x99, 76, 127), due);
            sink.SendAt(Message(0x89, 76), due + 50000);
        }
        player::SleepUntil(due + 200000);
        sinkOnsets = Onsets(monitor.Samples());
        gaps = sink.ServerStats().underruns - before;
    }
    wav->Close();
    tWavContents file;
    std::vector<size_t> wavOnsets;
    if (ReadWavFile(wavPath, file)) {
        std::vector<int16_t> left(file.samples.size() / 2);
        for (size_t i = 0; i < left.size(); ++i)
            left[i] = file.samples[2 * i];
        wavOnsets = Onsets(left);
    }
    std::filesystem::remove(wavPath);
    const auto atSink = OffGrid(sinkOnsets);
    const auto inWav = OffGrid(wavOnsets);
    std::printf("clicks off the grid, %-31s at the sink p99 %5.0f max %5.0f samples (%zu of %d clicks); "
                "in the WAV p99 %5.0f max %5.0f (%zu); %s %s\n",
                Name(driver), Percentile(atSink, 0.99), Percentile(atSink, 1.0), sinkOnsets.size(), clicks,
                Percentile(inWav, 0.99), Percentile(inWav, 1.0), wavOnsets.size(),
                driver.empty() ? (std::to_string(gaps) + " underruns").c_str() : "underruns unknown",
                Load().c_str());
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

// Times the threads of `pid` were switched in: its wake-ups.
double Wakeups(pid_t pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream sched(task.path() / "schedstat");
        double ns = 0, waitNs = 0, slices = 0;
        if (sched >> ns >> waitNs >> slices)
            total += slices;
    }
    return total;
}

void IdleCpu(tPulseServer& server, const std::string& driver, double seconds)
{
    double wakes = 0;
    auto measure = [&](double& self, double& srv) {
        const double s0 = CpuSeconds(getpid());
        const double v0 = CpuSeconds(server.Pid());
        const double w0 = Wakeups(server.Pid());
        const int64_t t0 = player::NowUs();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double wall = (player::NowUs() - t0) / 1e6;
        self = 100.0 * (CpuSeconds(getpid()) - s0) / wall;
        srv = 100.0 * (CpuSeconds(server.Pid()) - v0) / wall;
        wakes = (Wakeups(server.Pid()) - w0) / wall;
    };
    double baseSelf = 0, baseServer = 0;
    measure(baseSelf, baseServer);
    const double baseWakes = wakes;
    tFluidSynthSink sink(Options(driver));
    sink.Send(Message(0x90, 72, 100), 0);
    sink.Send(Message(0x80, 72), 0);
    // The tail, then the cork and the suspend, whose own work is not idle.
    SleepMs(1000);
    if (sink.OnSoundServer()) {
        WaitFor([&] { return sink.ServerStats().corked; }, 8000);
        WaitFor([&] { return server.SinkState() == "SUSPENDED"; }, 4000);
    } else {
        SleepMs(3000);
    }
    SleepMs(500);
    double self = 0, srv = 0;
    measure(self, srv);
    std::printf("idle, connected, %-31s  this process %5.2f %% of a core, server %5.2f %% (%+.2f %% over no "
                "client; %.0f wake-ups/s, %.0f without), sink %s %s\n",
                Name(driver), self, srv, srv - baseServer, wakes, baseWakes, server.SinkState().c_str(),
                Load().c_str());
}

// The server's floor with a client connected that has no stream at all:
// what any program that talks to the server costs it while idle.
void IdleContextCpu(tPulseServer& server, double seconds)
{
    const double v0 = CpuSeconds(server.Pid());
    const int64_t t0 = player::NowUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double baseServer = 100.0 * (CpuSeconds(server.Pid()) - v0) / ((player::NowUs() - t0) / 1e6);
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "melodeck-bench-idle");
    pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    pa_threaded_mainloop_start(loop);
    WaitFor(
        [&] {
            pa_threaded_mainloop_lock(loop);
            const bool ready = pa_context_get_state(context) == PA_CONTEXT_READY;
            pa_threaded_mainloop_unlock(loop);
            return ready;
        },
        3000);
    SleepMs(500);
    const double v1 = CpuSeconds(server.Pid());
    const int64_t t1 = player::NowUs();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double srv = 100.0 * (CpuSeconds(server.Pid()) - v1) / ((player::NowUs() - t1) / 1e6);
    pa_threaded_mainloop_lock(loop);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    std::printf("idle, a bare client connected (no stream):            server %5.2f %% (%+.2f %% over no "
                "client), sink %s %s\n",
                srv, srv - baseServer, server.SinkState().c_str(), Load().c_str());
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
    std::printf("a SCHED_FIFO thread waking every 1 ms beside the jobs: late p99 %.2f ms, p99.9 %.2f ms, max "
                "%.2f ms, %ld of %zu over 2 ms %s\n",
                Percentile(late, 0.99), Percentile(late, 0.999), Percentile(late, 1.0), long(over),
                late.size(), Load().c_str());
}

void UnderLoad(tPulseServer& server, int seconds)
{
    // Two compile jobs, as a build beside the music would run.
    std::vector<pid_t> jobs;
    for (int j = 0; j < 2; ++j) {
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0); // so that the whole job stops with it
            execl("/bin/sh", "sh", "-c",
                  "while :; do printf '#include <bits/stdc++.h>\\nint main(){}\\n' | "
                  "c++ -O2 -std=c++20 -x c++ - -o /dev/null; done",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        jobs.push_back(pid);
    }
    {
        tFluidSynthSink sink(Options(""));
        Settle(sink, server, false);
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
        const tServerStreamStats stats = sink.ServerStats();
        const uint64_t underruns = stats.underruns - before;
        std::printf(
            "%d s of clicks at 200 bpm and a note every 150 ms, two compile jobs beside: own stream %llu "
            "underruns, buffer now %d frames %s\n",
            seconds, static_cast<unsigned long long>(underruns), stats.bufferFrames, Load().c_str());
    }
    RealtimeLateness(10);
    // Touch to sound with the jobs still running.
    for (const std::string driver : {"", "pulseaudio"})
        NoteToSound(server, driver, 30, " beside two compile jobs");
    for (pid_t pid : jobs) {
        kill(-pid, SIGTERM);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Line by line: a private server forked from here must not take a
    // copy of what is not printed yet.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int loadSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    if (FindSynthSoundFont().empty()) {
        std::printf("no General MIDI SoundFont installed\n");
        return 0;
    }
    // One part alone: clicks, notes (both beside the old driver) or load.
    if (const char* only = std::getenv("MELODECK_BENCH_ONLY")) {
        tPulseServer server;
        if (!server.Start(0))
            return 1;
        for (const std::string driver : {"", "pulseaudio"}) {
            if (std::string(only) == "clicks")
                Clicks(server, driver, 24);
            else if (std::string(only) == "notes")
                NoteToSound(server, driver, 30);
        }
        if (std::string(only) != "clicks" && std::string(only) != "notes")
            UnderLoad(server, loadSeconds);
        return 0;
    }
    {
        // Idle and the first note after it want the sink to suspend.
        tPulseServer server;
        if (!server.Start()) {
            std::printf("no private PulseAudio server: %s\n", server.Why().c_str());
            return 0;
        }
        IdleContextCpu(server, 5.0);
        for (const std::string driver : {"", "pulseaudio"})
            IdleCpu(server, driver, 5.0);
        FirstNoteAfterSilence(server, 5);
    }
    // The rest runs on a sink that never sleeps, so it never wakes early.
    tPulseServer server;
    if (!server.Start(0)) {
        std::printf("no private PulseAudio server: %s\n", server.Why().c_str());
        return 0;
    }
    for (const std::string driver : {"", "pulseaudio"})
        NoteToSound(server, driver, 30);
    for (const std::string driver : {"", "pulseaudio"})
        Clicks(server, driver, 24);
    UnderLoad(server, loadSeconds);
    return 0;
}
