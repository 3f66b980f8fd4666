// Touch to JACK MIDI event: from the moment the emulator writes the first
// data frame after a key was touched (through a virtual adapter) to the time
// of the note on's frame as a JACK client that takes melodeck:out receives it
// (when the period reaches that client, plus the event's offset within the
// period, which is what jack_midi_dump prints). A private server: jackd -d
// dummy, 48 kHz, 256 frames a period, real-time (-R) where the system allows
// it, as a JACK user runs it. Median, p99 and max over 300 touches, in the
// three conditions of LoadConditions.h (quiet, beside two busy loops, beside
// a playing PipeWire graph), with our reader and worker real-time and as
// ordinary threads. Goal: p99 <= 1 ms plus one period (5.33 ms), i.e. 6.33 ms.
// The emulator and the thread that touches its keys run above ours, as a
// board and a finger are not slowed by the computer (see bench_latency.cpp).
//
// Also: how long listing the devices takes without any JACK server (goal: no
// delay) and with one.

#include "bench/LoadConditions.h"
#include "engine/KeyboardWorker.h"
#include "link/VirtualAdapters.h"
#include "midi/JackMidiPorts.h"
#include "midi/MidiEventObserver.h"
#include "midi/MidiOutput.h"
#include "midi/OwnMidiPort.h"
#include "midi/RealtimeThread.h"
#include "tools/boardsim/AdapterRegistration.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/PtyEndpoint.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTouches = 300;
constexpr unsigned kKeyC = 5;
constexpr int kRate = 48000;
constexpr int kPeriod = 256;
// The emulator's thread and the bench's own: above ours (see bench_latency.cpp).
constexpr int kBoardPriority = 10;

// What the kernel had our threads run at while the board played.
std::string ourThreads;

int64_t NowUs()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// The emulator's line, noting when the first write after Arm begins.
class tTimedEndpoint : public boardsim::iBoardEndpoint {
public:
    explicit tTimedEndpoint(boardsim::tPtyEndpoint& line) : line_(line) {}
    void Arm() { armed_ = true; }
    int64_t FrameTime() const { return frameUs_.load(); }
    void Wait(uint32_t ms) override { line_.Wait(ms); }
    size_t Read(uint8_t* data, size_t capacity) override { return line_.Read(data, capacity); }
    size_t Write(const uint8_t* data, size_t count) override
    {
        if (!realtime_) {
            realtime_ = true;
            midisys::MakeThreadRealtime(kBoardPriority);
        }
        if (count > 0 && armed_.exchange(false))
            frameUs_ = NowUs();
        return line_.Write(data, count);
    }
    bool PeerPresent() override { return line_.PeerPresent(); }
    void Wake() override { line_.Wake(); }

private:
    boardsim::tPtyEndpoint& line_;
    std::atomic<bool> armed_{false};
    std::atomic<int64_t> frameUs_{0};
    bool realtime_ = false; // emulator thread only
};

// The private JACK server, in a process group of its own: real-time where
// the system allows it, else as before without.
class tJackd {
public:
    ~tJackd() { bench::EndGroup(group_); }
    bool Start()
    {
        name_ = "melodeck-bench-" + std::to_string(getpid());
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        for (bool rt : {true, false}) {
            realtime_ = rt;
            group_ = bench::StartGroup({"jackd", rt ? "-R" : "--no-realtime", "-n", name_, "-d", "dummy",
                                        "-r", std::to_string(kRate), "-p", std::to_string(kPeriod)},
                                       "/dev/null");
            for (int i = 0; i < 100 && group_ > 0; ++i) {
                if (waitpid(group_, nullptr, WNOHANG) != 0) {
                    group_ = -1;
                    break;
                }
                if (std::system("jack_lsp >/dev/null 2>&1") == 0)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            bench::EndGroup(group_);
        }
        return false;
    }
    std::string Describe() const
    {
        const std::string threads = bench::RealtimeThreadsOfGroup(group_);
        return std::string(realtime_ ? "jackd -R" : "jackd --no-realtime") + " -d dummy" +
               (threads.empty() ? "" : "; its real-time threads: " + threads);
    }

private:
    std::string name_;
    pid_t group_ = -1;
    bool realtime_ = false;
};

// A JACK client with one MIDI input: the JACK time of the newest note on and
// whether a note off came.
class tJackReader {
public:
    bool Open()
    {
        client_ = jack_client_open("benchreader", JackNoStartServer, nullptr);
        if (!client_)
            return false;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &tJackReader::OnProcess, this);
        return port_ && jack_activate(client_) == 0;
    }
    ~tJackReader()
    {
        if (client_)
            jack_client_close(client_);
    }
    bool Connect(const std::string& from)
    {
        return jack_connect(client_, from.c_str(), jack_port_name(port_)) == 0;
    }
    // JACK's clock minus the steady clock, in microseconds.
    int64_t ClockOffsetUs() const { return int64_t(jack_get_time()) - NowUs(); }

    std::atomic<int64_t> noteOnJackUs{0};
    std::atomic<bool> noteOff{false};

private:
    static int OnProcess(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<tJackReader*>(arg);
        void* buffer = jack_port_get_buffer(self->port_, frames);
        // The moment the period reaches a client, on the clock itself: the
        // dummy server's smoothed cycle times run ahead of it when busy.
        const int64_t nowUs = int64_t(jack_get_time());
        const double usPerFrame = 1e6 / jack_get_sample_rate(self->client_);
        const uint32_t count = jack_midi_get_event_count(buffer);
        for (uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t e;
            if (jack_midi_event_get(&e, buffer, i) != 0 || e.size < 3)
                continue;
            const uint8_t status = e.buffer[0] & 0xF0;
            if (status == 0x90 && e.buffer[2] > 0)
                self->noteOnJackUs = nowUs + int64_t(e.time * usPerFrame);
            else if (status == 0x80 || status == 0x90)
                self->noteOff = true;
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
};

// When the note on left for the port: the split between our road and the server's.
class tSendTimes : public midisys::iMidiEventObserver {
public:
    void OnShortMessage(uint32_t message) override
    {
        if ((message & 0xF0) == 0x90 && (message >> 16 & 0x7F) != 0)
            noteOnUs = NowUs();
    }
    void OnStreamEvent(uint32_t, int64_t) override {}
    void OnVolume(uint32_t) override {}
    void OnTempo(uint32_t) override {}
    std::atomic<int64_t> noteOnUs{0};
};

bool WaitFor(const std::function<bool()>& done, int ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

double ListingMs()
{
    const auto t0 = Clock::now();
    const uint32_t n = CMidiOutput::GetNumDevices();
    for (uint32_t i = 0; i < n; ++i) {
        std::wstring name;
        CMidiOutput::GetDeviceName(i, name);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int OwnPortId()
{
    for (uint32_t i = 0; i < CMidiOutput::GetNumDevices(); ++i) {
        std::wstring name;
        if (CMidiOutput::GetDeviceName(i, name) && name == midisys::tOwnMidiPortDevice::kName)
            return int(i);
    }
    return -1;
}

bool Measure(std::vector<double>& us, std::vector<double>& toSend, std::vector<double>& toJack)
{
    auto sends = std::make_shared<tSendTimes>();
    midisys::SetEventObserver(sends);
    const int id = OwnPortId();
    if (id < 0)
        return false;
    tJackReader reader;
    if (!reader.Open())
        return false;
    std::string pattern = (std::filesystem::temp_directory_path() / "melodeck-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return false;
    virtual_adapters::SetDirectory(pattern + "/adapters");
    boardsim::tBoardEmulator board;
    boardsim::tPtyEndpoint pty;
    std::string error;
    boardsim::tAdapterRegistration registration;
    if (!pty.Open(error) || !registration.Register("JACKB1", pty.Path(), error))
        return false;
    tTimedEndpoint line(pty);
    boardsim::tBoardSimulator simulator(board, line);
    simulator.Start();

    auto worker = std::make_unique<CKeyboardWorker>();
    bool ok = worker->engine.OpenMidiOutput(uint32_t(id)) && reader.Connect("melodeck:out");
    CKeyboardWorkerThread thread;
    thread.Start(*worker);
    ok = ok && thread.RequestConnect(L"JACKB1");
    ourThreads = bench::RealtimeThreadsOf(std::to_string(getpid()));
    for (int i = 0; ok && i < kTouches; ++i) {
        reader.noteOnJackUs = 0;
        reader.noteOff = false;
        line.Arm();
        board.SetTouch(kKeyC, true);
        ok = WaitFor([&] { return reader.noteOnJackUs.load() != 0; }, 2000);
        if (ok) {
            const int64_t jackUs = reader.noteOnJackUs.load() - reader.ClockOffsetUs();
            us.push_back(double(jackUs - line.FrameTime()));
            toSend.push_back(double(sends->noteOnUs.load() - line.FrameTime()));
            toJack.push_back(double(jackUs - sends->noteOnUs.load()));
        }
        board.SetTouch(kKeyC, false);
        ok = ok && WaitFor([&] { return reader.noteOff.load(); }, 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(3)); // touches fall anywhere in a period
    }
    thread.Stop();
    worker->engine.CloseMidiOutput();
    midisys::SetEventObserver(nullptr);
    simulator.Stop();
    registration.Remove();
    virtual_adapters::SetDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return ok;
}

} // namespace

int main()
{
    setenv("JACK_DEFAULT_SERVER", ("melodeck-bench-none-" + std::to_string(getpid())).c_str(), 1);
    ListingMs(); // the SoundFont search and the like, once
    std::vector<double> idle;
    for (int i = 0; i < 20; ++i)
        idle.push_back(ListingMs());
    std::sort(idle.begin(), idle.end());
    std::printf("device listing without a JACK server: p50 %6.2f ms  max %6.2f ms\n", idle[idle.size() / 2],
                idle.back());

    // A failed look is remembered for a second; this is what one costs.
    std::vector<double> looks;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        const auto t0 = Clock::now();
        midisys::JackServerRunning();
        looks.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(looks.begin(), looks.end());
    std::printf("one look for a JACK server, none running:  p50 %6.2f ms  max %6.2f ms\n", looks[2],
                looks.back());

    // Children (the load, the server) do not inherit it: see RealtimeThread.h.
    midisys::MakeThreadRealtime(kBoardPriority);
    tJackd server;
    if (!server.Start()) {
        std::printf("jackd -d dummy did not start (package jackd2)\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // past the remembered failure
    ListingMs();
    std::vector<double> busy;
    for (int i = 0; i < 20; ++i)
        busy.push_back(ListingMs());
    std::sort(busy.begin(), busy.end());
    std::printf("device listing with a JACK server:    p50 %6.2f ms  max %6.2f ms\n", busy[busy.size() / 2],
                busy.back());

    const double periodUs = 1e6 * kPeriod / kRate;
    std::printf("JACK period %.0f us (%s)\n", periodUs, server.Describe().c_str());
    const auto report = [](const std::string& what, std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
        std::printf("  %-44s touches %4zu  p50 %7.1f us  p99 %7.1f us  max %7.1f us\n", what.c_str(),
                    v.size(), at(0.5), at(0.99), v.back());
    };
    int failures = 0;
    for (bench::tLoad load : {bench::tLoad::Quiet, bench::tLoad::BusyLoops, bench::tLoad::PipeWire}) {
        bench::tLoadCondition condition;
        std::string error;
        if (!condition.Begin(load, error)) {
            std::printf("%s: not measured: %s\n", bench::LoadName(load), error.c_str());
            ++failures;
            continue;
        }
        std::printf("%s (%s)\n", bench::LoadName(load), condition.Describe().c_str());
        for (bool realtime : {true, false}) {
            midisys::AllowThreadRealtime(realtime);
            std::vector<double> us, toSend, toJack;
            const bool played = Measure(us, toSend, toJack) && !us.empty();
            midisys::AllowThreadRealtime(true);
            const std::string how = realtime ? "real-time" : "ordinary threads";
            if (!played) {
                std::printf("  %s: the board could not be played through melodeck:out\n", how.c_str());
                ++failures;
                continue;
            }
            report("touch to JACK MIDI event, " + how, us);
            report("  touch to our port (sent)", toSend);
            report("  sent to JACK MIDI event", toJack);
            if (realtime)
                std::printf("    granted: %s\n    this process's real-time threads while playing: %s\n",
                            bench::GrantedPriorities().c_str(), ourThreads.c_str());
        }
    }
    std::printf("goal: p99 <= 1000 us + one period = %.0f us\n", 1000 + periodUs);
    return failures == 0 ? 0 : 1;
}
