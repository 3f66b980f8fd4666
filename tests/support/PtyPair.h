#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct termios;

// A pseudo-terminal for tests: the test holds the master side and plays the
// board; the code under test opens the slave by its path.
class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool Ok() const { return master_ >= 0; }
    const std::string& SlavePath() const { return slavePath_; }

    // Bytes towards the code under test.
    bool Send(const std::vector<uint8_t>& bytes);
    // Bytes the code under test wrote: waits up to timeoutMs for count of
    // them and returns what arrived.
    std::vector<uint8_t> Receive(size_t count, int timeoutMs);
    // Everything waiting now.
    std::vector<uint8_t> ReceiveAvailable();
    // Hangs up: the slave side sees the peer gone.
    void CloseMaster();

    // Bytes sent that wait at the slave, not yet read by the code under test;
    // lets a test know a byte has arrived (or been taken) without sleeping.
    size_t PendingAtSlave() const;
    bool WaitPendingAtSlave(size_t count, int timeoutMs) const;
    // The slave's line settings, as the code under test left them.
    bool SlaveAttributes(termios* out) const;

private:
    int master_ = -1;
    // Opened before the code under test claims the slave exclusively; never read.
    int observer_ = -1;
    std::string slavePath_;
};
