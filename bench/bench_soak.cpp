// Soak: hours of play against the board emulator, as a musician plays. The
// engine and its worker play the embedded synth into a private sound server;
// a driver touches random keys (short taps and long holds), presses the
// instrument buttons, moves the slider and turns the wheel (the metronome's
// tempo, down to off and back), pulls the board's cable and plugs it in again
// every few minutes, restarts the sound server now and then and records for
// part of the time. Every few seconds it times one touch from the board's
// frame to the note on at the MIDI output.
//
// Printed every minute and at the end: resident memory, open descriptors,
// threads, CPU per wall second, frames the board wrote and the host read
// (lost: written in a stretch between plug and unplug and never read), notes
// on and off at the output, and touch-to-MIDI p99. At the end: notes left on
// at the output, and whether the synth fell silent (its server stream corks
// only after a second of silence: no voice left sounding).
//
//   bench_soak [--minutes N (120)] [--seed S] [--unplug-every S (180)]
//              [--restart-every S (420)] [--record-every S (900)] [--record-for S (120)]
//
// Goals: resident memory flat within 1 MB after the first ten minutes,
// descriptors and threads constant, 0 frames lost, 0 stuck notes, touch to
// MIDI p99 in the last ten minutes within 10 % of the first ten.

#include "engine/KeyboardWorker.h"
#include "hi/ConnectionTransports.h"
#include "hi/Protocol.h"
#include "link/VirtualAdapters.h"
#include "midi/FluidSynthSink.h"
#include "midi/MidiEventObserver.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/RecordingFiles.h"
#include "support/PulseServer.h"
#include "tools/boardsim/AdapterRegistration.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/PtyEndpoint.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The touch channels the driver uses as keys; each pick is rng() % 12, and every value is below
// 32, so it also indexes releaseAt.
constexpr unsigned kKeyChannels[12] = {5, 0, 6, 1, 7, 8, 2, 9, 3, 10, 4, 11};
// The touch channels the driver uses as instrument buttons. Together with the keys they cover
// channels 0 to 11 and 20 to 31, all inside the 32 entries of releaseAt.
constexpr unsigned kButtonChannels[12] = {20, 21, 22, 23, 24, 25, 31, 30, 29, 28, 27, 26};
// The serial number the adapter is registered under. main widens it byte by byte into the wide
// string that RequestConnect takes.
constexpr const char* kSerial = "SOAK1";

// One steady time base for board writes, host reads and note-ons, so differences between them are
// latencies in nanoseconds.
int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Counts the response frames in a byte stream, whatever pieces it comes in.
class tFrameCounter {
public:
    // The parser state lives between calls, so a frame split over several reads is counted once.
    // Each frame is a two-byte header, decoded by hi::ParseResponseHeader into a code and a body
    // length, followed by that many body bytes, which are skipped. For example, a header giving
    // length 3 sets bodyLeft_ to 3; the next three bytes are passed over, and the byte after them
    // starts a new header. If the stream starts in the middle of a frame, the count stays off
    // until Restart.
    void Feed(const uint8_t* data, size_t count)
    {
        std::lock_guard<std::mutex> g(lock_);
        for (size_t i = 0; i < count; ++i) {
            if (bodyLeft_ > 0) {
                --bodyLeft_;
                continue;
            }
            header_[headerHave_++] = data[i];
            if (headerHave_ < 2)
                continue;
            headerHave_ = 0;
            uint8_t code = 0;
            uint32_t length = 0;
            hi::ParseResponseHeader(header_[0], header_[1], code, length);
            bodyLeft_ = length;
            ++frames_;
            if (code == hi::kDataFrame) {
                ++dataFrames_;
                // Only the newest 256 data-frame times are kept, so FirstDataAtOrAfter finds a
                // frame only if it is still among them.
                dataTimes_.push_back(NowNs());
                if (dataTimes_.size() > 256)
                    dataTimes_.pop_front();
            }
        }
    }
    // When the first data frame at or after `ns` came through; 0 if none did.
    int64_t FirstDataAtOrAfter(int64_t ns) const
    {
        // The times are pushed from a steady clock in increasing order, so the first match is the
        // earliest data frame at or after ns. The result is 0 when the frame has not been read yet
        // or has already been dropped from the deque.
        std::lock_guard<std::mutex> g(lock_);
        for (int64_t t : dataTimes_)
            if (t >= ns)
                return t;
        return 0;
    }
    // A new line starts at a frame boundary.
    void Restart()
    {
        // Called on each transport Open, so a half-read header or body left over from the previous
        // connection cannot shift the framing of the new one.
        std::lock_guard<std::mutex> g(lock_);
        headerHave_ = 0;
        bodyLeft_ = 0;
    }
    uint64_t Frames() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return frames_;
    }
    uint64_t DataFrames() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return dataFrames_;
    }

private:
    mutable std::mutex lock_;
    uint8_t header_[2] = {};
    int headerHave_ = 0;
    uint32_t bodyLeft_ = 0;
    uint64_t frames_ = 0;
    uint64_t dataFrames_ = 0;
    std::deque<int64_t> dataTimes_;
};

// A single counter shared by every transport the factory makes, because the worker creates its
// transports itself. It keeps counting across reconnects, so main works out the count per plug-in
// by subtracting hostBase.
tFrameCounter hostFrames;

// The real transport, counting what the host reads.
class tCountingTransport : public iCommunicationObject {
public:
    // Forwards every call to the real transport. Only Open, which restarts the framing, and Read,
    // which counts, add anything.
    explicit tCountingTransport(std::unique_ptr<iCommunicationObject> inner) : inner_(std::move(inner)) {}
    void Open(uint32_t port, tStatus& s) override
    {
        hostFrames.Restart();
        inner_->Open(port, s);
    }
    void Close(tStatus& s) override { inner_->Close(s); }
    void Write(const uint8_t* d, uint32_t n, uint32_t* w, tStatus& s) override { inner_->Write(d, n, w, s); }
    void Read(uint8_t* d, uint32_t n, uint16_t* r, tStatus& s) override
    {
        // Only the bytes actually delivered (*r) are fed, after the inner read returns, so each
        // data frame is stamped when the receive thread got it.
        inner_->Read(d, n, r, s);
        if (r && *r > 0)
            hostFrames.Feed(d, *r);
    }
    void Purge(tStatus& s) override { inner_->Purge(s); }
    void SetTimeouts(uint32_t r, uint32_t w, tStatus& s) override { inner_->SetTimeouts(r, w, s); }
    void SetLineConfig(_UART_CONFIG c, tStatus& s) override { inner_->SetLineConfig(c, s); }
    void ResetDevice(tStatus& s) override { inner_->ResetDevice(s); }
    int IsOpen(tStatus& s) override { return inner_->IsOpen(s); }
    void EnumerateDevices(std::vector<std::wstring>& names, tStatus& s) override
    {
        inner_->EnumerateDevices(names, s);
    }
    uint16_t GetMaxBufferLength() override { return inner_->GetMaxBufferLength(); }
    tOpenFailure LastOpenFailure() const override { return inner_->LastOpenFailure(); }
    bool WaitForBytes(sys::StopSignal& stop) override { return inner_->WaitForBytes(stop); }
    void SetAbandonSignal(sys::StopSignal* signal) override
    {
        // The signal is stored in the wrapper's own base and passed on to the inner transport,
        // which is the one that blocks in WaitForBytes.
        iCommunicationObject::SetAbandonSignal(signal);
        inner_->SetAbandonSignal(signal);
    }

private:
    std::unique_ptr<iCommunicationObject> inner_;
};

tTransportFactory CountingTransports()
{
    // Wraps both of the default factory's makers. The real factory is captured by value, so the
    // lambdas stay valid after this function returns. A null from the real maker stays null, so an
    // open failure is reported as before.
    tTransportFactory real = tTransportFactory::Default();
    tTransportFactory counting;
    counting.makeAdapter = [real]() -> std::unique_ptr<iCommunicationObject> {
        auto inner = real.makeAdapter();
        return inner ? std::make_unique<tCountingTransport>(std::move(inner)) : nullptr;
    };
    counting.makeSerialPort = [real](const std::wstring& name) -> std::unique_ptr<iCommunicationObject> {
        auto inner = real.makeSerialPort(name);
        return inner ? std::make_unique<tCountingTransport>(std::move(inner)) : nullptr;
    };
    return counting;
}

// The emulator's line: counts the frames the board writes and notes when the
// first write after Arm begins (a pty takes a whole frame in that one call).
class tBoardLine : public boardsim::iBoardEndpoint {
public:
    // Sits between the simulator and the pty. Before a timed touch the probe calls Reset and then
    // Arm; the next non-empty Write stamps frameNs_ once.
    explicit tBoardLine(boardsim::tPtyEndpoint& line) : line_(line) {}
    void Arm() { armed_ = true; }
    int64_t FrameNs() const { return frameNs_.load(); }
    void Reset() { frameNs_ = 0; }
    const tFrameCounter& Written() const { return written_; }

    void Wait(uint32_t ms) override { line_.Wait(ms); }
    size_t Read(uint8_t* data, size_t capacity) override { return line_.Read(data, capacity); }
    size_t Write(const uint8_t* data, size_t count) override
    {
        // exchange clears the flag in the same step that reads it, so only one write per Arm
        // records a time, whatever thread the simulator writes from.
        if (count > 0 && armed_.exchange(false))
            frameNs_ = NowNs();
        const size_t done = line_.Write(data, count);
        // Counts only the bytes the pty accepted, so written_ matches what actually went onto the
        // line.
        written_.Feed(data, done);
        return done;
    }
    bool PeerPresent() override { return line_.PeerPresent(); }
    void Wake() override { line_.Wake(); }

private:
    boardsim::tPtyEndpoint& line_;
    std::atomic<bool> armed_{false};
    std::atomic<int64_t> frameNs_{0};
    tFrameCounter written_;
};

// Every note on and off that reaches the output; all-notes-off ends what the
// channel holds.
class tNoteWatch : public midisys::iMidiEventObserver {
public:
    // Messages sent at once and messages sent through the stream both pass through Note. Volume
    // and tempo changes are not counted.
    void OnShortMessage(uint32_t message) override { Note(message); }
    void OnStreamEvent(uint32_t message, int64_t) override { Note(message); }
    void OnVolume(uint32_t) override {}
    void OnTempo(uint32_t) override {}

    // open is not kept up to date here; Counts fills it from held_ each time it is called.
    struct tCounts {
        uint64_t ons = 0, offs = 0, allOffs = 0;
        int open = 0; // notes sounding now
        int64_t lastOnNs = 0;
        uint64_t onsSeen = 0;
    };
    tCounts Counts()
    {
        // Returns a copy taken under the lock. A note counts as open at most once per channel, so
        // two note-ons for the same key with no off between them still make 1.
        std::lock_guard<std::mutex> g(lock_);
        tCounts c = counts_;
        c.open = 0;
        for (const auto& channel : held_)
            for (uint8_t n : channel)
                c.open += n;
        return c;
    }
    // Waits for a note on after `seen` ons; its time, 0 after the limit.
    int64_t WaitForOn(uint64_t seen, int ms)
    {
        // The predicate compares against the caller's snapshot of ons, so a note-on that came
        // before the wait started still counts. The time returned is that of the newest note-on,
        // which is why the probe clears the keyboard first.
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait_for(g, std::chrono::milliseconds(ms), [&] { return counts_.ons > seen; });
        return counts_.ons > seen ? counts_.lastOnNs : 0;
    }

private:
    void Note(uint32_t message)
    {
        // The short message is packed low byte first: status and channel, then the note number (or
        // the controller number for 0xB0), then the velocity.
        const uint8_t status = message & 0xF0, channel = message & 0x0F;
        const uint8_t note = (message >> 8) & 0x7F, velocity = (message >> 16) & 0x7F;
        // Metronome clicks play on the percussion channel and end themselves.
        if (channel == 9 || (status != 0x90 && status != 0x80 && status != 0xB0))
            return;
        const int64_t now = NowNs();
        std::lock_guard<std::mutex> g(lock_);
        // A note-on with velocity 0 is counted as a note-off, as MIDI treats it.
        if (status == 0x90 && velocity > 0) {
            ++counts_.ons;
            counts_.lastOnNs = now;
            held_[channel][note] = 1;
            changed_.notify_all();
        } else if (status == 0x90 || status == 0x80) {
            ++counts_.offs;
            held_[channel][note] = 0;
        } else if (note == 123) {
            ++counts_.allOffs;
            held_[channel].fill(0);
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    tCounts counts_;
    // One flag for each of the 16 channels and 128 notes: 1 while the note sounds at the output.
    std::array<std::array<uint8_t, 128>, 16> held_{};
};

// Playback streams the server has now; -1 when it does not answer.
int Streams(const test_support::tPulseServer& server)
{
    std::string listed;
    // Counts the lines pactl prints for "list short sink-inputs", one per playback stream. A
    // non-zero exit gives -1, and main reopens the output only on 0, so a server that does not
    // answer does not trigger a reopen.
    if (server.Pactl("list short sink-inputs 2>/dev/null", &listed) != 0)
        return -1;
    return static_cast<int>(std::count(listed.begin(), listed.end(), '\n'));
}

struct tProcessFigures {
    double rssMb = 0;
    double shmMb = 0; // of rssMb: shared memory, such as the sound server's pool
    int fds = 0;
    int threads = 0;
    double cpuSeconds = 0;
};

tProcessFigures ReadProcess()
{
    tProcessFigures f;
    // The second field of statm is the count of resident pages. For example, 25600 pages of 4096
    // bytes come to 100 MB.
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    f.rssMb = double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssShmem:", 0) == 0)
            f.shmMb = std::atof(line.c_str() + 9) / 1024.0;
    std::error_code ec;
    // The listing opens a descriptor of its own, but that happens the same way on every call, so
    // it does not change the spread of the counts.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != decltype(it)();
         it.increment(ec))
        ++f.fds;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec); !ec && it != decltype(it)();
         it.increment(ec))
        ++f.threads;
    rusage usage{};
    // RUSAGE_SELF sums every thread of the process; user and system time are added together,
    // seconds plus microseconds.
    getrusage(RUSAGE_SELF, &usage);
    f.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return f;
}

double P99(std::vector<double> v)
{
    // -1 means there were no samples, and the printed p99 shows -1 for such a minute.
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // The index is floor(0.99·n), capped at n−1. With 50 samples it is 49, the maximum; with 200
    // samples it is 198.
    return v[std::min(v.size() - 1, size_t(0.99 * double(v.size())))];
}

// One plug-in of the board: its line, its adapter entry and its simulator.
class tPluggedBoard {
public:
    // Members are built in declaration order: pty_ first, then line_, which holds a reference to
    // it, then simulator_, which writes through line_.
    tPluggedBoard(boardsim::tBoardEmulator& board) : line_(pty_), simulator_(board, line_) {}
    bool Plug(std::string& error)
    {
        // The pty is opened, then the adapter entry for kSerial is pointed at its path, then the
        // simulator starts. The first two steps explain a failure through error; if Start fails,
        // error is left as it was.
        if (!pty_.Open(error) || !registration_.Register(kSerial, pty_.Path(), error))
            return false;
        return simulator_.Start();
    }
    // Stops the board, gives the host time to read what is on the line, then
    // pulls the cable.
    void Unplug(uint64_t& written, uint64_t& dropped)
    {
        // The board is stopped first and the host is given 300 ms to read what is on the line; the
        // written count is taken only after that, and the adapter entry is removed before the pty
        // closes.
        simulator_.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        written = line_.Written().DataFrames();
        dropped = simulator_.DroppedBytes();
        registration_.Remove();
        pty_.Close();
    }
    tBoardLine& Line() { return line_; }

private:
    boardsim::tPtyEndpoint pty_;
    tBoardLine line_;
    boardsim::tBoardSimulator simulator_;
    boardsim::tAdapterRegistration registration_;
};

struct tOptions {
    // The defaults match the ones in the usage text.
    double minutes = 120;
    unsigned seed = 1;
    double unplugEveryS = 180;
    double restartEveryS = 420;
    double recordEveryS = 900;
    double recordForS = 120;
};

bool ParseOptions(int argc, char** argv, tOptions& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Every option takes a value, so a trailing name with no value fails the parse. An unknown
        // name or an out-of-range value also fails it; only --record-for accepts 0.
        if (i + 1 >= argc)
            return false;
        // Values are read with atof, so "--seed 7" gives 7, and a value that is not a number reads
        // as 0, which --seed accepts.
        const double v = std::atof(argv[++i]);
        if (a == "--minutes" && v > 0)
            o.minutes = v;
        else if (a == "--seed")
            o.seed = unsigned(v);
        else if (a == "--unplug-every" && v > 0)
            o.unplugEveryS = v;
        else if (a == "--restart-every" && v > 0)
            o.restartEveryS = v;
        else if (a == "--record-every" && v > 0)
            o.recordEveryS = v;
        else if (a == "--record-for" && v >= 0)
            o.recordForS = v;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_soak [--minutes N] [--seed S] [--unplug-every S] [--restart-every S] "
                     "[--record-every S] [--record-for S]\n");
        return 2;
    }
    // Line buffering makes each report appear as soon as it is printed, even when stdout goes to a
    // file during an hours-long run.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string folder = (std::filesystem::temp_directory_path() / "melodeck-soak-XXXXXX").string();
    if (!mkdtemp(folder.data()))
        return 1;
    // The virtual adapter entries live inside the temporary folder; the directory setting is
    // cleared again before exit.
    virtual_adapters::SetDirectory(folder + "/adapters");

    // A sink that never sleeps: the soak is about what lasts, not the suspend.
    test_support::tPulseServer server;
    const bool haveServer = server.Start(0);
    // Without a server, haveServer keeps the restart block below from ever running.
    if (!haveServer)
        std::printf("no sound server restarts: %s\n", server.Why().c_str());

    // When no SoundFont is found, synth stays null, which later skips both the stream check after
    // a restart and the check that the voices fell silent.
    const bool haveSynth = !midisys::FindSynthSoundFont().empty();
    std::shared_ptr<midisys::tFluidSynthDevice> synth;
    std::shared_ptr<midisys::iMidiDevice> device;
    if (haveSynth) {
        synth = std::make_shared<midisys::tFluidSynthDevice>();
        device = synth;
    } else {
        std::printf("no General MIDI SoundFont: a null output, and no check of the synth's voices\n");
        device = std::make_shared<midisys::tNullMidiDevice>();
    }
    auto notes = std::make_shared<tNoteWatch>();
    // Every message that reaches the output is counted from here on. During a recording the
    // observer is replaced by one that wraps notes.
    midisys::SetEventObserver(notes);

    const double totalS = options.minutes * 60.0;
    // The window compared at the start and the end is ten minutes, or half the run when the run is
    // shorter. For example, --minutes 8 gives 240 s.
    const double windowS = std::min(600.0, totalS / 2);
    std::printf("soak: %.1f min, seed %u, unplug every ~%.0f s, sound server restart every ~%.0f s\n",
                options.minutes, options.seed, options.unplugEveryS, options.restartEveryS);
    std::printf("%6s %8s %6s %4s %4s %6s %9s %9s %5s %9s %6s %5s %8s %4s %4s %4s\n", "min", "rss MB",
                "shm MB", "fds", "thr", "cpu %", "written", "read", "lost", "notes on", "open", "tempo", "p99 ms", "unpl",
                "rest", "rec");

    boardsim::tBoardEmulator board;
    int failures = 0;
    {
        // The block makes the devices, the worker, its thread and the board go away before the
        // observer is cleared and the sound server stops.
        midisys::ScopedMidiDevices devices{{device}};
        // With the counting factory, every transport the worker opens feeds hostFrames.
        auto worker = std::make_unique<CKeyboardWorker>(CountingTransports());
        if (!worker->engine.OpenMidiOutput(0)) {
            std::printf("the MIDI output did not open\n");
            return 1;
        }
        CKeyboardWorkerThread thread;
        thread.Start(*worker);

        std::string error;
        auto plugged = std::make_unique<tPluggedBoard>(board);
        if (!plugged->Plug(error)) {
            std::printf("the board could not be plugged in: %s\n", error.c_str());
            return 1;
        }
        uint64_t writtenBefore = 0, droppedBefore = 0;
        // The host's data-frame count at this plug-in; the frames read during a plug-in are the
        // current count minus this.
        uint64_t hostBase = hostFrames.DataFrames();
        uint64_t lost = 0;
        bool connected = false;
        // Up to 50 tries 100 ms apart, about 5 s in all, for the new adapter entry to be found.
        for (int i = 0; i < 50 && !connected; ++i) {
            connected = thread.RequestConnect(std::wstring(kSerial, kSerial + std::strlen(kSerial)));
            if (!connected)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (!connected) {
            std::printf("the emulated board could not be connected\n");
            return 1;
        }

        // Every random choice comes from this one seeded generator, so a given seed draws the same
        // sequence of numbers.
        std::mt19937 rng(options.seed);
        auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
        auto between = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };

        const auto start = Clock::now();
        auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        // The time in seconds since start at which the driver releases each channel. The 32
        // entries cover both the key and the button channels.
        std::array<double, 32> releaseAt{}; // 0: not held by the driver
        // The first probe comes 2 s in. Unplugs and restarts are spread by ±30 %: with the default
        // of 180 s, the first unplug falls between 126 and 234 s.
        double nextProbe = 2, nextUnplug = options.unplugEveryS * between(0.7, 1.3);
        double nextRestart = options.restartEveryS * between(0.7, 1.3);
        double nextReport = 60, nextWheelPhase = 0;
        int wheelDirection = 1;
        unsigned wheel = 180;
        // Recording: a stretch of every quarter of an hour (the middle of a short run).
        const double recordPeriodS = std::min(options.recordEveryS, totalS);
        const double recordLengthS = std::min(options.recordForS, recordPeriodS * 0.4);
        std::unique_ptr<midisys::tRecordingFiles> recording;
        int unplugs = 0, restarts = 0, recordings = 0, reconnectFailures = 0, streamsLost = 0;
        // A negative value means no stream check is pending.
        double checkStreamAt = -1;
        std::vector<std::pair<double, double>> probes; // (time s, latency ms)
        std::vector<double> toRead, toOutput;          // the parts of each, ms
        std::vector<double> minuteProbes;
        tProcessFigures last = ReadProcess();
        double lastReportS = 0;
        std::vector<double> rssAfterWindow, rssRecording; // after the first minutes
        // Resident memory less the pages shared with the sound server: the
        // PulseAudio client's pool keeps every page it once touched for a
        // block in flight, until the connection ends.
        std::vector<double> ownAfterWindow;
        std::vector<int> fdSeen, threadSeen;

        auto releaseAll = [&] {
            // Only the channels the driver holds are released on the board; every entry is cleared
            // either way.
            for (unsigned c = 0; c < 32; ++c) {
                if (releaseAt[c] > 0)
                    board.SetTouch(c, false);
                releaseAt[c] = 0;
            }
        };
        // Polls the engine's connected device name every 50 ms and returns true as soon as it is
        // not empty.
        auto waitConnected = [&](double limitS) {
            const double until = elapsed() + limitS;
            while (elapsed() < until) {
                if (!worker->engine.GetConnectedDeviceName().empty())
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            return false;
        };

        auto report = [&](double now) {
            const tProcessFigures f = ReadProcess();
            const auto n = notes->Counts();
            // Written covers the earlier plug-ins plus the current line's data frames; read is the
            // host's total over all plug-ins.
            const uint64_t written = writtenBefore + plugged->Line().Written().DataFrames();
            const uint64_t read = hostFrames.DataFrames();
            // CPU % is measured over the time since the last report: 0.6 s of CPU in 60 s prints
            // 1.00.
            std::printf("%6.1f %8.2f %6.2f %4d %4d %6.2f %9" PRIu64 " %9" PRIu64 " %5" PRIu64 " %9" PRIu64
                        " %6d %5u %8.3f %4d %4d %4s\n",
                        now / 60, f.rssMb, f.shmMb, f.fds, f.threads,
                        100 * (f.cpuSeconds - last.cpuSeconds) / (now - lastReportS), written, read, lost,
                        n.ons, n.open, unsigned(worker->engine.GetTempo()), P99(minuteProbes), unplugs,
                        restarts, recording ? "on" : "off");
            // Memory taken during a recording is kept apart. Descriptors and threads are sampled
            // only outside recordings, so their spreads cover just the minutes with no take open.
            if (now >= windowS) {
                (recording ? rssRecording : rssAfterWindow).push_back(f.rssMb);
                if (!recording)
                    ownAfterWindow.push_back(f.rssMb - f.shmMb);
            }
            if (!recording) {
                fdSeen.push_back(f.fds);
                threadSeen.push_back(f.threads);
            }
            // Each report's p99 covers only the probes taken since the report before it.
            minuteProbes.clear();
            last = f;
            lastReportS = now;
        };

        // One pass every 20 ms or so; the chance() probabilities apply per pass. chance(0.004) for
        // a button, for example, comes to about one press every five seconds.
        while (elapsed() < totalS) {
            const double now = elapsed();
            // Releases that are due.
            for (unsigned c = 0; c < 32; ++c) {
                if (releaseAt[c] > 0 && now >= releaseAt[c]) {
                    board.SetTouch(c, false);
                    releaseAt[c] = 0;
                }
            }
            // Keys: short taps, now and then a long hold.
            if (chance(0.3)) {
                const unsigned c = kKeyChannels[rng() % 12];
                // A channel the driver already holds is not pressed again; that draw is simply
                // lost.
                if (releaseAt[c] == 0) {
                    board.SetTouch(c, true);
                    // 5 % of presses are holds of 2 to 10 s; the rest are taps of 30 to 500 ms.
                    releaseAt[c] = now + (chance(0.05) ? between(2, 10) : between(0.03, 0.5));
                }
            }
            if (chance(0.004)) {
                const unsigned c = kButtonChannels[rng() % 12];
                if (releaseAt[c] == 0) {
                    board.SetTouch(c, true);
                    releaseAt[c] = now + between(0.05, 0.3);
                }
            }
            // The slider is set to a position from 0 to 511.
            if (chance(0.02))
                board.SetSlider(unsigned(rng() % 512));
            // The wheel: turned one way for a while, then the other, far
            // enough to stop the metronome and to reach its fastest tempo.
            if (now >= nextWheelPhase) {
                // The direction is chosen again every 5 to 20 s, so the wheel travels far in one
                // direction before it turns back.
                wheelDirection = chance(0.5) ? 1 : -1;
                nextWheelPhase = now + between(5, 20);
            }
            if (chance(0.1)) {
                // The step is 0 to 11 in the current direction; the cast and the +360 keep the
                // unsigned sum positive before the modulo. For example, wheel 3, direction −1 and
                // step 7 give (3 + 360 − 7) % 360 = 356.
                wheel = (wheel + 360 + unsigned(wheelDirection * int(rng() % 12))) % 360;
                board.SetWheel(wheel);
            }
            // Recording on for a stretch of every period.
            const double inPeriod = std::fmod(now, recordPeriodS);
            const bool recordNow =
                inPeriod >= recordPeriodS * 0.3 && inPeriod < recordPeriodS * 0.3 + recordLengthS;
            // Recording runs from 30 % into each period for recordLengthS seconds.
            if (recordNow && !recording) {
                recording = std::make_unique<midisys::tRecordingFiles>();
                std::string problem = recording->Open(folder + "/take.wav", folder + "/take.mid");
                if (problem.empty())
                    problem = recording->RenderWavFromEvents();
                if (!problem.empty()) {
                    std::printf("recording could not start: %s\n", problem.c_str());
                    ++failures;
                }
                // The recording's observer is given notes, so the note watch keeps counting while
                // the take runs.
                midisys::SetEventObserver(recording->Observer(notes));
                ++recordings;
            } else if (!recordNow && recording) {
                // The plain observer goes back before Close, so no new event is sent to a
                // recording that is closing.
                midisys::SetEventObserver(notes);
                const std::string problem = recording->Close();
                if (!problem.empty()) {
                    std::printf("recording did not close: %s\n", problem.c_str());
                    ++failures;
                }
                recording.reset();
                // Each take is deleted when it ends, so the folder never holds more than one.
                std::error_code ec;
                std::filesystem::remove(folder + "/take.wav", ec);
                std::filesystem::remove(folder + "/take.mid", ec);
            }
            // One timed touch, alone on the keyboard.
            if (now >= nextProbe) {
                nextProbe = now + between(2, 4);
                // The keyboard is cleared and 40 ms allowed to pass, so that the note-on awaited
                // is the probe's own and not one from an earlier key.
                releaseAll();
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                const uint64_t seen = notes->Counts().ons;
                // Reset comes before Arm, so FrameNs reads 0 unless the board writes after the
                // touch.
                plugged->Line().Reset();
                plugged->Line().Arm();
                const unsigned c = kKeyChannels[rng() % 12];
                board.SetTouch(c, true);
                const int64_t onNs = notes->WaitForOn(seen, 1000);
                const int64_t frameNs = plugged->Line().FrameNs();
                // A note-on older than the frame, or a missing time, drops the sample.
                if (onNs > 0 && frameNs > 0 && onNs >= frameNs) {
                    const double ms = double(onNs - frameNs) / 1e6;
                    probes.push_back({now, ms});
                    minuteProbes.push_back(ms);
                    // Where the time went: to the receive thread's read, then on to the output.
                    const int64_t readNs = hostFrames.FirstDataAtOrAfter(frameNs);
                    if (readNs > 0 && readNs <= onNs) {
                        toRead.push_back(double(readNs - frameNs) / 1e6);
                        toOutput.push_back(double(onNs - readNs) / 1e6);
                    }
                }
                // elapsed() is used rather than now because up to a second has passed while
                // waiting.
                releaseAt[c] = elapsed() + 0.1;
            }
            // The cable pulled and plugged in again.
            if (now >= nextUnplug) {
                nextUnplug = now + options.unplugEveryS * between(0.7, 1.3);
                // Keys are released before the cable is pulled, because the emulator carries its
                // state over to the next plug-in.
                releaseAll();
                uint64_t written = 0, dropped = 0;
                plugged->Unplug(written, dropped);
                // For example, 12000 written and 11998 read add 2 to lost; more frames read than
                // written never reduces lost.
                const uint64_t read = hostFrames.DataFrames() - hostBase;
                if (written > read)
                    lost += written - read;
                writtenBefore += written;
                droppedBefore += dropped;
                // The cable stays out for 0.5 to 3 s.
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(500, 3000)(rng)));
                // A fresh pty, line and simulator; the old ones are destroyed here. hostBase is
                // reset before Plug, so the frames of the new plug-in are counted from zero.
                plugged = std::make_unique<tPluggedBoard>(board);
                hostBase = hostFrames.DataFrames();
                if (!plugged->Plug(error)) {
                    std::printf("the board could not be plugged in again: %s\n", error.c_str());
                    ++failures;
                    break;
                }
                ++unplugs;
                // Ten seconds is the goal; a miss counts as a failure, and up to a further 60 s
                // are allowed before the run continues.
                if (!waitConnected(10)) {
                    std::printf("%.1f min: the board was not taken back within 10 s\n", now / 60);
                    ++reconnectFailures;
                    waitConnected(60);
                }
            }
            // No restart in the last 30 s, so it cannot disturb the final checks. The synth's
            // stream is checked 3 s later.
            if (haveServer && now >= nextRestart && now < totalS - 30) {
                nextRestart = now + options.restartEveryS * between(0.7, 1.3);
                server.Kill();
                if (!server.Restart()) {
                    std::printf("the sound server did not restart: %s\n", server.Why().c_str());
                    ++failures;
                }
                ++restarts;
                checkStreamAt = elapsed() + 3;
            }
            // After a restart, while the keys play, the synth's stream should be back.
            if (checkStreamAt > 0 && now >= checkStreamAt) {
                checkStreamAt = -1;
                // Only an answering server with no playback stream counts as the stream being
                // lost.
                if (synth && Streams(server) == 0) {
                    ++streamsLost;
                    std::printf(
                        "%.1f min: the synth's stream did not come back after the sound server restarted; "
                        "the output is reopened, as a user would\n",
                        now / 60);
                    worker->engine.CloseMidiOutput();
                    if (!worker->engine.OpenMidiOutput(0)) {
                        std::printf("the MIDI output did not open again\n");
                        ++failures;
                    }
                }
            }
            if (now >= nextReport) {
                // Adding 60 keeps reports on whole minutes even when a pass ran late.
                nextReport += 60;
                report(now);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }

        // The end: every key let go, then the board disconnected.
        if (elapsed() - lastReportS > 5)
            report(elapsed());
        releaseAll();
        if (recording) {
            midisys::SetEventObserver(notes);
            recording->Close();
            recording.reset();
        }
        // Half a second for the note-offs from releaseAll to reach the output before counting the
        // notes still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Notes still open here are stuck while the board is connected; afterDisconnect shows what
        // the disconnect itself ended.
        const auto beforeDisconnect = notes->Counts();
        {
            uint64_t written = 0, dropped = 0;
            plugged->Unplug(written, dropped);
            const uint64_t read = hostFrames.DataFrames() - hostBase;
            if (written > read)
                lost += written - read;
            writtenBefore += written;
            droppedBefore += dropped;
        }
        thread.RequestDisconnect();
        const auto afterDisconnect = notes->Counts();
        // Silent synth: its stream corks after a second without sound.
        std::string voices = "not checked (no embedded synth on a sound server)";
        bool voicesSounding = false;
        if (synth && synth->LastSink() && synth->LastSink()->OnSoundServer()) {
            bool corked = false;
            // Polls for up to 5 s in 100 ms steps; the stream corks after a second of silence.
            for (int i = 0; i < 50 && !corked; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                corked = synth->LastSink()->ServerStats().corked;
            }
            voices =
                corked ? "none (the synth's stream corked: silent)" : "SOUNDING (the stream never corked)";
            voicesSounding = !corked;
        }
        // The figures are read while the worker thread still runs.
        const tProcessFigures end = ReadProcess();
        thread.Stop();
        worker->engine.CloseMidiOutput();

        std::vector<double> first, lastWindow;
        const double total = elapsed();
        // windowS is at most half the run and total is at least totalS, so no probe falls in both
        // windows.
        for (const auto& [t, ms] : probes) {
            if (t < windowS)
                first.push_back(ms);
            if (t >= total - windowS)
                lastWindow.push_back(ms);
        }
        const double p99First = P99(first), p99Last = P99(lastWindow);
        double rssMin = 0, rssMax = 0;
        double ownMin = 0, ownMax = 0;
        // ownAfterWindow is filled under the same condition as rssAfterWindow, so the two are
        // empty or filled together.
        if (!rssAfterWindow.empty()) {
            rssMin = *std::min_element(rssAfterWindow.begin(), rssAfterWindow.end());
            rssMax = *std::max_element(rssAfterWindow.begin(), rssAfterWindow.end());
            ownMin = *std::min_element(ownAfterWindow.begin(), ownAfterWindow.end());
            ownMax = *std::max_element(ownAfterWindow.begin(), ownAfterWindow.end());
        }
        const auto spread = [](const std::vector<int>& v) {
            // The spread is max minus min, or 0 when nothing was sampled.
            return v.empty() ? 0
                             : *std::max_element(v.begin(), v.end()) - *std::min_element(v.begin(), v.end());
        };
        // readTotal is the host's count over every plug-in, not reduced by hostBase.
        const uint64_t writtenTotal = writtenBefore, readTotal = hostFrames.DataFrames();
        std::printf(
            "\nsoak over: %.1f min, %d unplugs (%d not taken back within 10 s), %d sound server restarts "
            "(%d after which the synth's stream did not come back), %d recordings\n",
            total / 60, unplugs, reconnectFailures, restarts, streamsLost, recordings);
        std::printf(
            "resident memory   %.2f MB at the end; after the first %.0f min %.2f .. %.2f MB (spread %.2f MB; "
            "goal <= 1 MB), not counting the minutes of recording (up to %.2f MB)\n",
            end.rssMb, windowS / 60, rssMin, rssMax, rssMax - rssMin,
            rssRecording.empty() ? 0.0 : *std::max_element(rssRecording.begin(), rssRecording.end()));
        std::printf("  of which own     %.2f .. %.2f MB (spread %.2f MB), the rest shared with the sound server\n",
                    ownMin, ownMax, ownMax - ownMin);
        std::printf("descriptors       %d at the end; spread over the minutes not recording %d (goal 0)\n",
                    end.fds, spread(fdSeen));
        std::printf("threads           %d at the end; spread over the minutes not recording %d (goal 0)\n",
                    end.threads, spread(threadSeen));
        std::printf("cpu per wall s    %.2f %% over the whole run\n", 100 * end.cpuSeconds / total);
        std::printf("data frames       written %" PRIu64 ", read %" PRIu64 ", lost %" PRIu64
                    " (goal 0); bytes the board dropped with nobody reading: %" PRIu64 "\n",
                    writtenTotal, readTotal, lost, droppedBefore);
        std::printf("notes at output   on %" PRIu64 ", off %" PRIu64 ", all-notes-off %" PRIu64
                    "; left on after every key was let go: %d, after the disconnect: %d (goal 0)\n",
                    afterDisconnect.ons, afterDisconnect.offs, afterDisconnect.allOffs, beforeDisconnect.open,
                    afterDisconnect.open);
        std::printf("voices at synth   %s\n", voices.c_str());
        std::printf(
            "touch to MIDI     p99 %.3f ms in the first %.0f min (%zu touches), %.3f ms in the last (%zu "
            "touches): %+.1f %% (goal within 10 %%)\n",
            p99First, windowS / 60, first.size(), p99Last, lastWindow.size(),
            p99First > 0 ? 100 * (p99Last - p99First) / p99First : 0.0);
        std::printf(
            "  of which        frame written -> read by the receive thread p99 %.3f ms; read -> note at "
            "the output p99 %.3f ms (over the whole run)\n",
            P99(toRead), P99(toOutput));
        // Only these conditions fail the run; the memory, descriptor, thread and p99 goals are
        // printed but not counted.
        if (lost > 0 || beforeDisconnect.open > 0 || afterDisconnect.open > 0 || voicesSounding ||
            reconnectFailures > 0 || streamsLost > 0)
            ++failures;
    }
    // The observer is cleared only after the objects of the block above are destroyed.
    midisys::SetEventObserver(nullptr);
    server.Stop();
    virtual_adapters::SetDirectory("");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return failures == 0 ? 0 : 1;
}
