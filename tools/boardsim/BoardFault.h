#pragma once

#include <cstdint>
#include <limits>

namespace boardsim {

enum class tFaultKind {
    WrongChecksum,  // the frame's checksum byte is off by one
    Truncate,       // only the first `value` bytes of the frame go out (0: header and half the body)
    Garbage,        // `value` bytes of noise go out before the frame (0: 7 bytes)
    Silence,        // the frame is not sent at all
    OversizeLength, // the header announces L = 2047 and that many filler bytes follow
    NegativeAck,    // the acknowledge says "not done yet" (`value`, 0: -1); the request is still carried out
    PositiveAck,    // the acknowledge carries the board's error `value` (0: 5); the request is refused
};

// A fault spoils the next `count` frames the board sends whose response code is
// `code` (any when negative). The two acknowledge faults instead match the code
// of the request being acknowledged.
struct tFault {
    static constexpr uint32_t kForever = std::numeric_limits<uint32_t>::max();

    tFaultKind kind = tFaultKind::Silence;
    int code = -1;
    uint32_t count = 1;
    int value = 0;
};

} // namespace boardsim
