#pragma once

#include "link/CommunicationObject.h"
#include "support/PtyPair.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// A board that echoes every byte on the far end of the pty while one thread
// writes frames through the transport and another gathers the echo in frames,
// as the connection's requesting and receiving threads do.
struct PtyEchoResult {
    std::vector<uint8_t> sent;
    std::vector<uint8_t> echoed;
    int32_t writeCode = 0;
    int32_t readCode = 0;
};

// The transport must be open with a short read time-out.
PtyEchoResult EchoThroughPty(iCommunicationObject& link, PtyPair& pty, size_t frames, size_t frameSize);
