#pragma once

#include "hi/ConnectionTransports.h"
#include "link/CommunicationObject.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Scripted transports for connection tests. One script stands behind every
// transport its factory makes: it lists the devices, records each call
// ("Open(3)", "SetTimeouts(5,1000)", ...), keeps the request frames written,
// and answers them through a responder with bytes that the connection's
// receive thread then reads.
//
// So that a test on the fake clock never outruns the receive thread, a Write
// whose answer was queued returns only once the receive thread has taken all
// of it and come back for more (or purged), i.e. once the answer has been
// digested and posted. The wait is in real time and bounded.
class FakeTransportScript {
public:
    using Bytes = std::vector<uint8_t>;
    // Given one request frame, returns what the board sends back (may be empty).
    using Responder = std::function<Bytes(const Bytes& request)>;

    FakeTransportScript();
    FakeTransportScript(const FakeTransportScript&) = delete;
    FakeTransportScript& operator=(const FakeTransportScript&) = delete;

    // A factory whose transports all use this script; the script must outlive them.
    tTransportFactory Factory();

    // Names the adapter and the serial-port transports list.
    void SetAdapters(std::vector<std::wstring> names);
    void SetSerialPorts(std::vector<std::wstring> names);
    void SetResponder(Responder responder);
    // Bytes from the board now, unasked (a stream, a broken frame...).
    void Feed(const Bytes& bytes);
    // Waits (real time, bounded) until the receive thread has taken every fed
    // byte and come back for more; false if it did not.
    bool WaitDrained(int timeoutMs = 5000);

    // Failures: Open sets this code; every later Read sets this code; a Write
    // sends only this many bytes of a frame (-1: all); SetTimeouts sets this code.
    void SetOpenCode(int32_t code);
    void SetReadCode(int32_t code);
    void SetWriteLimit(int limit);
    void SetTimeoutsCode(int32_t code);
    void SetMaxBufferLength(uint16_t length);
    // The device goes away: the open transport reports itself closed and
    // every read fails with 260, until a transport opens it again.
    void HangUp();

    // "Adapter()" or "Serial(name)" per transport made, then its calls.
    std::vector<std::string> Calls() const;
    void ClearCalls();
    std::vector<Bytes> Requests() const;
    // Request codes written so far, in order.
    std::vector<uint8_t> RequestCodes() const;
    uint64_t ReadCalls() const;
    bool IsOpen() const;

    // Called by the transports the factory makes.
    void TransportOpen(uint32_t port, tStatus& status);
    void TransportClose();
    void TransportWrite(const uint8_t* data, uint32_t count, uint32_t* written, tStatus& status);
    void TransportRead(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status);
    void TransportPurge();
    void TransportSetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status);
    void TransportRecord(std::string call);
    int TransportIsOpen();
    void TransportEnumerate(bool adapters, std::vector<std::wstring>& names);
    uint16_t TransportMaxBufferLength();

private:
    void RecordLocked(std::string call);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::wstring> adapters_;
    std::vector<std::wstring> serialPorts_;
    Responder responder_;
    std::deque<uint8_t> incoming_;
    uint64_t queuedGeneration_ = 0;
    uint64_t drainedGeneration_ = 0;
    int32_t openCode_ = 0;
    int32_t readCode_ = 0;
    int writeLimit_ = -1;
    int32_t timeoutsCode_ = 0;
    uint16_t maxBufferLength_ = 10240;
    bool open_ = false;
    bool hungUp_ = false;
    uint64_t readCalls_ = 0;
    std::vector<std::string> calls_;
    std::vector<Bytes> requests_;
};

// Answers requests the way a keyboard board does, with what the test changes.
struct FakeBoard {
    uint8_t firmwareMajor = 1;
    uint8_t firmwareMinorBcd = 0x10;
    uint8_t formats = 0x31; // width 16 and 32, count 1
    bool acknowledgesDeviceInfo = false;
    uint8_t boardType = 2;
    uint8_t channels = 32;
    uint8_t sliders = 2;
    uint8_t minRate = 10;
    uint8_t maxRate = 50;
    int8_t verdict = 0; // of every acknowledge
    // Requests that get no answer at all.
    std::vector<uint8_t> silentFor;

    FakeTransportScript::Bytes Answer(const FakeTransportScript::Bytes& request) const;
    FakeTransportScript::Responder Responder() const;
};

// A response frame: header, payload, checksum.
FakeTransportScript::Bytes ResponseFrame(uint8_t code, const FakeTransportScript::Bytes& payload);
