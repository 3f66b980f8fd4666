#pragma once

#include "tools/boardsim/BoardEndpoint.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace boardsim {

// An in-process serial line for tests: the board uses the iBoardEndpoint side,
// the test plays the host with HostWrite and HostRead. Thread-safe.
class tPipeEndpoint : public iBoardEndpoint {
public:
    // Host side.
    void HostWrite(const uint8_t* data, size_t count);
    void HostWrite(const std::vector<uint8_t>& data) { HostWrite(data.data(), data.size()); }
    // Takes up to capacity bytes, waiting up to waitMs (real time) for the first.
    size_t HostRead(uint8_t* data, size_t capacity, uint32_t waitMs);
    // Takes everything the board has sent so far.
    std::vector<uint8_t> HostReadAll();
    size_t HostAvailable() const;
    // Opening the line again looks like a new host to the board.
    void SetHostPresent(bool present);
    // Bytes the line holds for the host before the board's writes are refused, like a full UART buffer.
    void SetHostCapacity(size_t bytes);

    // Board side.
    void Wait(uint32_t ms) override;
    size_t Read(uint8_t* data, size_t capacity) override;
    size_t Write(const uint8_t* data, size_t count) override;
    bool PeerPresent() override;
    void Wake() override;

private:
    mutable std::mutex lock_;
    std::condition_variable toBoardChanged_;
    std::condition_variable toHostChanged_;
    std::deque<uint8_t> toBoard_;
    std::deque<uint8_t> toHost_;
    size_t hostCapacity_ = 1 << 20;
    bool present_ = true;
    bool woken_ = false;
};

} // namespace boardsim
