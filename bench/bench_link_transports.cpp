// Latency of the byte transports on a pseudo-terminal: what a receive thread
// pays to find out that nothing has come, and how long a 36-byte frame takes
// from the board's side into a completed Read, through the serial port
// (polled reads) and through a virtual adapter (reads waiting in 1 ms steps).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "link/SerialPort.h"
#include "link/TarvikTransport.h"
#include "link/VirtualAdapters.h"

namespace {

// Opens the master side, which the benchmarks write to as the board; any failed step returns early
// with slave left empty, and only master is closed on destruction.
struct Pty {
    int master = -1;
    std::string slave;
    Pty()
    {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        char name[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0)
            return;
        slave = name;
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
};

constexpr uint32_t kFrame = 36;

// Each iteration writes one frame into the master, then calls Read, clearing the status each time,
// until it stops reporting pending; an error, or a count short of the whole frame, skips the
// benchmark.
void RoundTrip(benchmark::State& state, iCommunicationObject& link, int master)
{
    uint8_t out[kFrame] = {0x48, 0x22};
    uint8_t in[kFrame];
    for (auto _ : state) {
        if (::write(master, out, kFrame) != static_cast<ssize_t>(kFrame)) {
            state.SkipWithError("write to the pty failed");
            return;
        }
        tStatus s;
        uint16_t received = 0;
        do {
            s.Clear(false);
            link.Read(in, kFrame, &received, s);
        } while (s.Code() == status::kPending);
        if (s.HasError() || received != kFrame) {
            state.SkipWithError("read failed");
            return;
        }
    }
}

// Times a Read when nothing was written; the status from the last pass must still be pending, or
// the figure would not be that of an empty read.
void BM_SerialReadNothingWaiting(benchmark::State& state)
{
    Pty pty;
    tCommunicationSerialPort port(std::wstring(pty.slave.begin(), pty.slave.end()));
    tStatus s;
    port.Open(0, s);
    uint8_t buffer[2];
    uint16_t received = 0;
    for (auto _ : state) {
        s.Clear(false);
        port.Read(buffer, 2, &received, s);
    }
    if (s.Code() != status::kPending)
        state.SkipWithError("expected nothing to read");
}
BENCHMARK(BM_SerialReadNothingWaiting);

void BM_SerialFrameRoundTrip(benchmark::State& state)
{
    Pty pty;
    tCommunicationSerialPort port(std::wstring(pty.slave.begin(), pty.slave.end()));
    tStatus s;
    port.Open(0, s);
    port.SetLineConfig(kBoardLineConfig, s);
    if (s.HasError()) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    RoundTrip(state, port, pty.master);
}
// Real time rather than CPU time, because a read that waits sleeps, and CPU time would not count
// the wait.
BENCHMARK(BM_SerialFrameRoundTrip)->UseRealTime();

void BM_VirtualAdapterFrameRoundTrip(benchmark::State& state)
{
    Pty pty;
    // The directory is named by process id, so two runs at once do not share one BENCH link.
    const std::string dir = "/tmp/melodeck-bench-adapters-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink(pty.slave, dir + "/BENCH");
    virtual_adapters::SetDirectory(dir);
    {
        tCommunicationTarvik link;
        tStatus s;
        link.Open(0, s);
        link.SetTimeouts(5, 1000, s);
        link.SetLineConfig(kBoardLineConfig, s);
        if (s.HasError())
            state.SkipWithError("cannot open the virtual adapter");
        else
            RoundTrip(state, link, pty.master);
        link.Close(s);
    }
    virtual_adapters::SetDirectory("");
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_VirtualAdapterFrameRoundTrip)->UseRealTime();

} // namespace
