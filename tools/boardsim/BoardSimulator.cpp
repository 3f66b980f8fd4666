/*
 * Pumps bytes between a board emulator and a line. Each Step feeds the host's bytes to the board,
 * services it, queues the board's output and writes what the line takes, then waits for the line
 * or the board's next due time. Start repeats Step on its own thread until Stop wakes the line and
 * joins.
 */
#include "tools/boardsim/BoardSimulator.h"

#include <algorithm>
#include <system_error>

namespace boardsim {
namespace {
constexpr uint32_t kIdleWaitMs = 20;
}

tBoardSimulator::tBoardSimulator(tBoardEmulator& board, iBoardEndpoint& line, bool resetOnOpen)
    : board_(board), line_(line), resetOnOpen_(resetOnOpen), hostPresent_(line.PeerPresent())
{
}

tBoardSimulator::~tBoardSimulator()
{
    Stop();
}

void tBoardSimulator::Step(uint32_t maxWaitMs)
{
    const bool present = line_.PeerPresent();
    if (present && !hostPresent_ && resetOnOpen_)
        board_.PowerOn();
    if (!present)
        pending_.clear();
    hostPresent_ = present;

    uint8_t buffer[256];
    for (size_t n; (n = line_.Read(buffer, sizeof buffer)) > 0;)
        board_.Receive(buffer, n);
    board_.Service();

    scratch_.clear();
    board_.TakeOutput(scratch_);
    // A chunk is dropped whole, never split: with 60 KiB pending, a 5 KiB chunk would pass 64 KiB,
    // so all 5 KiB are counted as dropped.
    if (!present || pending_.size() + scratch_.size() > kMaxPending)
        dropped_ += scratch_.size();
    else
        pending_.insert(pending_.end(), scratch_.begin(), scratch_.end());
    if (!pending_.empty()) {
        const size_t written = line_.Write(pending_.data(), pending_.size());
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(written));
    }

    uint32_t wait = board_.MillisecondsUntilDue(maxWaitMs);
    // Bytes the line did not take yet are retried within 1 ms instead of waiting for the board's
    // next sample.
    if (!pending_.empty())
        wait = std::min<uint32_t>(wait, 1);
    if (wait > 0)
        line_.Wait(wait);
}

bool tBoardSimulator::Start()
{
    if (thread_.joinable())
        return true;
    stop_ = false;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void tBoardSimulator::Run()
{
    while (!stop_.load())
        Step(kIdleWaitMs);
}

void tBoardSimulator::Stop()
{
    if (!thread_.joinable())
        return;
    stop_ = true;
    line_.Wake();
    thread_.join();
}

} // namespace boardsim
