#pragma once

#include <cstddef>
#include <cstdint>

namespace boardsim {

// The board's end of the serial line. One thread (the simulator's) reads,
// writes and waits; Wake may be called from any thread.
class iBoardEndpoint {
public:
    virtual ~iBoardEndpoint() = default;
    // Waits up to ms for bytes from the host, a change of PeerPresent, or Wake.
    virtual void Wait(uint32_t ms) = 0;
    // Never blocks; 0 when nothing is there.
    virtual size_t Read(uint8_t* data, size_t capacity) = 0;
    // Never blocks; returns how many bytes the line took.
    virtual size_t Write(const uint8_t* data, size_t count) = 0;
    // True while the host has the line open.
    virtual bool PeerPresent() = 0;
    virtual void Wake() = 0;
};

} // namespace boardsim
