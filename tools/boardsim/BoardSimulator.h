#pragma once

#include "tools/boardsim/BoardEmulator.h"
#include "tools/boardsim/BoardEndpoint.h"

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace boardsim {

// Runs a board on a line: reads the host's bytes, lets the board answer and
// stream, and writes what it sends. Step does one pass (tests on a fake clock
// call it themselves); Start runs passes on a thread of its own.
class tBoardSimulator {
public:
    // Most the line may owe the host before the board's frames are dropped, as a
    // UART without flow control loses what nobody reads.
    static constexpr size_t kMaxPending = 64 * 1024;

    // resetOnOpen: a host opening the line restarts the board, as the adapter's
    // reset line does on every connect.
    tBoardSimulator(tBoardEmulator& board, iBoardEndpoint& line, bool resetOnOpen = true);
    ~tBoardSimulator();
    tBoardSimulator(const tBoardSimulator&) = delete;
    tBoardSimulator& operator=(const tBoardSimulator&) = delete;

    // One pass; then waits at most maxWaitMs (real time) for the line or the next sample.
    void Step(uint32_t maxWaitMs);
    bool Start();
    void Stop();
    bool IsRunning() const { return thread_.joinable(); }
    uint64_t DroppedBytes() const { return dropped_.load(); }

private:
    void Run();

    tBoardEmulator& board_;
    iBoardEndpoint& line_;
    const bool resetOnOpen_;
    bool hostPresent_;
    std::vector<uint8_t> pending_;
    std::vector<uint8_t> scratch_;
    std::atomic<uint64_t> dropped_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace boardsim
