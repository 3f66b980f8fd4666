// Real-time stream rate of the board emulator at 50 and 200 samples per
// second, over the in-process line and over a pseudo-terminal, as a host
// reading the line sees it. Usage: bench_boardsim_rate [seconds per run]

#include "tools/boardsim/BoardEmulator.h"
#include "tools/boardsim/BoardFrames.h"
#include "tools/boardsim/BoardSimulator.h"
#include "tools/boardsim/PipeEndpoint.h"
#include "tools/boardsim/PtyEndpoint.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace boardsim;
using Clock = std::chrono::steady_clock;

namespace {

// Results of one run: arrival rate in samples per second, the gaps between consecutive arrivals in
// milliseconds, and how many samples were timed.
struct tRun {
    double rate = 0;
    double meanMs = 0;
    double minMs = 0;
    double maxMs = 0;
    double stddevMs = 0;
    size_t samples = 0;
};

// Reads the line until `seconds` have passed after the first sample, noting
// when each channel-state frame (one per sample) arrives.
tRun Measure(const std::function<size_t(uint8_t*, size_t)>& read, double seconds)
{
    tResponseSplitter splitter;
    std::vector<Clock::time_point> arrivals;
    // Frames arriving in the first 300 ms after the call are dropped, so start-up bursts are not
    // timed.
    const auto warmUpEnd = Clock::now() + std::chrono::milliseconds(300);
    Clock::time_point first{};
    for (;;) {
        uint8_t buffer[4096];
        const size_t n = read(buffer, sizeof buffer);
        const auto now = Clock::now();
        splitter.Feed(buffer, n);
        for (tResponse r; splitter.Next(r);) {
            // Only frames with code 0x28 and first payload byte 2 count as samples; every other
            // response is parsed and ignored.
            if (r.code != 0x28 || r.payload.empty() || r.payload[0] != 2 || now < warmUpEnd)
                continue;
            if (arrivals.empty())
                first = now;
            arrivals.push_back(now);
        }
        // The deadline is measured from the first kept sample, not from the call, so each run
        // covers `seconds` of streaming. Reads that return nothing still advance `now`, so the
        // check runs even when the line is quiet.
        if (!arrivals.empty() && now - first >= std::chrono::duration<double>(seconds))
            break;
    }
    tRun run;
    run.samples = arrivals.size();
    const double span = std::chrono::duration<double>(arrivals.back() - arrivals.front()).count();
    // N arrivals give N−1 intervals: 251 arrivals over 5.0 s give 250 / 5 = 50 sps.
    run.rate = (static_cast<double>(arrivals.size()) - 1) / span;
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i)
        gaps.push_back(std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    // The gaps add up to the span, so this equals their average: 5.0 s over 250 gaps gives 20 ms.
    run.meanMs = span * 1000 / static_cast<double>(gaps.size());
    run.minMs = *std::min_element(gaps.begin(), gaps.end());
    run.maxMs = *std::max_element(gaps.begin(), gaps.end());
    double sq = 0;
    for (const double g : gaps)
        sq += (g - run.meanMs) * (g - run.meanMs);
    // Population deviation: it divides by the number of gaps, not by one less.
    run.stddevMs = std::sqrt(sq / static_cast<double>(gaps.size()));
    return run;
}

// Concatenates four request frames so that a single write sends them in this order; `rate` is the
// one byte of the 0x20 request.
std::vector<uint8_t> StartRequests(uint8_t rate)
{
    std::vector<uint8_t> bytes;
    for (const auto& frame : {BuildRequest(0x38, {2, 0xFF, 0x11}), BuildRequest(0x38, {3, 0xFF, 0x11}),
                              BuildRequest(0x20, {rate}), BuildRequest(0x28, {0})})
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    return bytes;
}

void Report(const char* line, unsigned rate, const tRun& run)
{
    // Signed percent off the requested rate: 49 sps measured at 50 gives −2 %, which is within 5
    // %.
    const double deviation = (run.rate - rate) / rate * 100;
    std::printf("%-6s %3u sps: measured %8.3f sps (%+6.3f %%, %s 5 %%) over %zu samples; "
                "interval mean %.3f ms, min %.3f, max %.3f, stddev %.3f\n",
                line, rate, run.rate, deviation, std::fabs(deviation) <= 5 ? "within" : "OUTSIDE",
                run.samples, run.meanMs, run.minMs, run.maxMs, run.stddevMs);
}

tRun OnPipe(unsigned rate, double seconds)
{
    tPipeEndpoint line;
    tBoardEmulator board;
    tBoardSimulator simulator(board, line);
    simulator.Start();
    line.HostWrite(StartRequests(static_cast<uint8_t>(rate)));
    // The 50 ms read timeout wakes Measure regularly so it can check its deadline. Locals are
    // destroyed in reverse order, so `simulator` goes before `board` and `line`.
    return Measure([&](uint8_t* data, size_t capacity) { return line.HostRead(data, capacity, 50); },
                   seconds);
}

// Fills `run` only when it returns true. It returns false when the pseudo-terminal or its host
// side cannot be opened, or when the requests are not fully written.
bool OnPty(unsigned rate, double seconds, tRun& run)
{
    tPtyEndpoint line;
    std::string error;
    if (!line.Open(error)) {
        std::printf("pty: %s\n", error.c_str());
        return false;
    }
    tBoardEmulator board;
    tBoardSimulator simulator(board, line);
    simulator.Start();
    const int fd = open(line.Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    termios tio{};
    tcgetattr(fd, &tio);
    // Raw mode passes bytes through unchanged, with no line editing or translation.
    cfmakeraw(&tio);
    cfsetspeed(&tio, B230400);
    tcsetattr(fd, TCSANOW, &tio);
    const auto requests = StartRequests(static_cast<uint8_t>(rate));
    const bool written = write(fd, requests.data(), requests.size()) == static_cast<ssize_t>(requests.size());
    if (written)
        run = Measure(
            [&](uint8_t* data, size_t capacity) -> size_t {
                pollfd p{fd, POLLIN, 0};
                // A timeout or poll error reads as zero bytes, so Measure just checks its deadline
                // again.
                if (poll(&p, 1, 50) <= 0)
                    return 0;
                const ssize_t n = read(fd, data, capacity);
                return n > 0 ? static_cast<size_t>(n) : 0;
            },
            seconds);
    close(fd);
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    // A non-numeric argument parses as 0 and is raised to the 1 s minimum.
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 5.0;
    std::printf("board emulator stream rate, real clock, %.1f s per run\n", seconds);
    for (const unsigned rate : {50u, 200u}) {
        Report("pipe", rate, OnPipe(rate, seconds));
        tRun run;
        // The pty result is reported only when that run succeeded; the pipe run is always
        // reported.
        if (OnPty(rate, seconds, run))
            Report("pty", rate, run);
    }
    return 0;
}
