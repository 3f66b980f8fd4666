#pragma once

#include "link/TarvikBackend.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A scripted adapter library. While a TarvikFake lives, every CTarvik made
// (by the adapter transport, by an enumeration, ...) talks to it: it records
// each call and answers as the test says. All objects share one script and one
// log, like adapters behind one library.
//
//   TarvikFake fake;
//   fake.SetSerials({"A1", "B2"});
//   fake.SetResult("Connect", 7);            // every Connect is refused
//   fake.QueueRead({9, {0x10}, 1});          // next UARTRead: time-out, 1 byte left
//   ... exercise ...
//   EXPECT_EQ(fake.Calls(), (std::vector<std::string>{"Connect(1)", ...}));
class TarvikFake {
public:
    struct ReadStep {
        uint8_t result = 0;
        std::vector<uint8_t> bytes; // copied to the start of the caller's buffer
        int received = -1;          // what *received is set to; -1: bytes.size()
    };
    struct WriteStep {
        uint8_t result = 0;
        int written = -1; // what *written is set to; -1: the count asked for
    };

    TarvikFake();
    ~TarvikFake();
    TarvikFake(const TarvikFake&) = delete;
    TarvikFake& operator=(const TarvikFake&) = delete;

    void SetSerials(std::vector<std::string> serials);
    // The serial number query for this index fails and leaves the buffer alone.
    void FailSerialNumber(uint32_t index);
    // Result of every later call of that method (by name, e.g. "Connect"); 0 otherwise.
    void SetResult(const std::string& method, uint8_t result);
    void SetMaxReceiveBufferLength(uint16_t length);
    // Reads and writes answer from these queues in order; once empty, a read
    // times out (9, nothing received) and a write succeeds in full.
    void QueueRead(ReadStep step);
    void QueueWrite(WriteStep step);

    // Every call so far, as "Method(arguments)".
    std::vector<std::string> Calls() const;
    // The same, each prefixed with the tick count relative to the fake's
    // creation ("200 FlushBuffers()"): shows the pauses between calls on a
    // fake clock (install the clock before making the fake).
    std::vector<std::string> TimedCalls() const;
    void ClearCalls();
    // Every byte handed to UARTWrite that the script let through.
    std::vector<uint8_t> Written() const;
    bool IsConnected() const;

    // Used by the fake's backend objects.
    struct State;

private:
    std::shared_ptr<State> state_;
    tarvik::BackendFactory previous_;
};
