#pragma once

#include "tools/boardsim/BoardEndpoint.h"

#include <string>

namespace boardsim {

// The board on a pseudo-terminal: the host opens Path() like any serial port.
// While no host has the line open, PeerPresent is false; a host that opens it
// finds no stale bytes waiting.
class tPtyEndpoint : public iBoardEndpoint {
public:
    tPtyEndpoint() = default;
    ~tPtyEndpoint() override;
    tPtyEndpoint(const tPtyEndpoint&) = delete;
    tPtyEndpoint& operator=(const tPtyEndpoint&) = delete;

    bool Open(std::string& error);
    void Close();
    bool IsOpen() const { return master_ >= 0; }
    // The terminal device the host opens (/dev/pts/N).
    const std::string& Path() const { return path_; }

    void Wait(uint32_t ms) override;
    size_t Read(uint8_t* data, size_t capacity) override;
    size_t Write(const uint8_t* data, size_t count) override;
    bool PeerPresent() override;
    void Wake() override;

private:
    int master_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    bool peerWasPresent_ = false;
    std::string path_;
};

} // namespace boardsim
