/*
 * Stands in for the transports of a connection: the factory makes thin FakeTransport objects that
 * forward every call to one shared FakeTransportScript, and FakeBoard supplies a responder that
 * turns each written request frame into response bytes. All script state sits under one mutex. A
 * condition variable links writer and reader: a write that queued an answer bumps a queued
 * generation and blocks until a read finds the queue empty and makes the drained generation match.
 * Purge, HangUp and Feed move the same two counters.
 */
#include "tests/support/FakeTransport.h"

#include "hi/Protocol.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// Keeps each character from 1 to 127 and turns every other one into '?', so a recorded name such
// as L"COMé" reads "COM?".
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out.push_back(c > 0 && c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// Every operation is the script's; the transport only says which kind it is.
class FakeTransport : public iCommunicationObject {
public:
    FakeTransport(FakeTransportScript& script, bool adapter) : script_(script), adapter_(adapter) {}

    // Each forwarding call does nothing once the status already holds an error, so a failed
    // earlier step leaves no record; Purge and GetMaxBufferLength forward regardless.
    void Open(uint32_t port, tStatus& status) override
    {
        if (!status.HasError())
            script_.TransportOpen(port, status);
    }
    void Close(tStatus& status) override
    {
        if (!status.HasError())
            script_.TransportClose();
    }
    void Write(const uint8_t* data, uint32_t count, uint32_t* written, tStatus& status) override
    {
        if (!status.HasError())
            script_.TransportWrite(data, count, written, status);
    }
    void Read(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status) override
    {
        if (!status.HasError())
            script_.TransportRead(data, count, received, status);
    }
    void Purge(tStatus&) override { script_.TransportPurge(); }
    void SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status) override
    {
        if (!status.HasError())
            script_.TransportSetTimeouts(readTimeout, writeTimeout, status);
    }
    void SetLineConfig(_UART_CONFIG config, tStatus& status) override
    {
        if (!status.HasError())
            script_.TransportRecord("SetLineConfig(" + std::to_string(config.BaudRate) + "," +
                                    std::to_string(config.Parity) + "," + std::to_string(config.Reserved) +
                                    "," + std::to_string(config.DataBits) + "," +
                                    std::to_string(config.StopBits) + ")");
    }
    void ResetDevice(tStatus& status) override
    {
        if (!status.HasError())
            script_.TransportRecord("ResetDevice()");
    }
    int IsOpen(tStatus& status) override
    {
        if (status.HasError())
            return 0;
        return script_.TransportIsOpen();
    }
    void EnumerateDevices(std::vector<std::wstring>& names, tStatus& status) override
    {
        if (!status.HasError())
            script_.TransportEnumerate(adapter_, names);
    }
    uint16_t GetMaxBufferLength() override { return script_.TransportMaxBufferLength(); }

private:
    FakeTransportScript& script_;
    bool adapter_;
};

} // namespace

FakeTransportScript::FakeTransportScript() = default;

// Both lambdas capture this, which is why the script must outlive every transport; each records
// "Adapter()" or "Serial(name)" before the transport's own calls.
tTransportFactory FakeTransportScript::Factory()
{
    tTransportFactory factory;
    factory.makeAdapter = [this]() -> std::unique_ptr<iCommunicationObject> {
        TransportRecord("Adapter()");
        return std::make_unique<FakeTransport>(*this, true);
    };
    factory.makeSerialPort = [this](const std::wstring& name) -> std::unique_ptr<iCommunicationObject> {
        TransportRecord("Serial(" + Narrow(name) + ")");
        return std::make_unique<FakeTransport>(*this, false);
    };
    return factory;
}

void FakeTransportScript::SetAdapters(std::vector<std::wstring> names)
{
    std::lock_guard<std::mutex> g(lock_);
    adapters_ = std::move(names);
}

void FakeTransportScript::SetSerialPorts(std::vector<std::wstring> names)
{
    std::lock_guard<std::mutex> g(lock_);
    serialPorts_ = std::move(names);
}

void FakeTransportScript::SetResponder(Responder responder)
{
    std::lock_guard<std::mutex> g(lock_);
    responder_ = std::move(responder);
}

// Bumping the queued generation makes WaitDrained wait until the receive thread has read these
// bytes and come back to find the queue empty.
void FakeTransportScript::Feed(const Bytes& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    ++queuedGeneration_;
    changed_.notify_all();
}

bool FakeTransportScript::WaitDrained(int timeoutMs)
{
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                             [this] { return drainedGeneration_ == queuedGeneration_; });
}

void FakeTransportScript::SetOpenCode(int32_t code)
{
    std::lock_guard<std::mutex> g(lock_);
    openCode_ = code;
}

void FakeTransportScript::SetReadCode(int32_t code)
{
    std::lock_guard<std::mutex> g(lock_);
    readCode_ = code;
}

void FakeTransportScript::SetWriteLimit(int limit)
{
    std::lock_guard<std::mutex> g(lock_);
    writeLimit_ = limit;
}

void FakeTransportScript::SetTimeoutsCode(int32_t code)
{
    std::lock_guard<std::mutex> g(lock_);
    timeoutsCode_ = code;
}

void FakeTransportScript::SetMaxBufferLength(uint16_t length)
{
    std::lock_guard<std::mutex> g(lock_);
    maxBufferLength_ = length;
}

std::vector<std::string> FakeTransportScript::Calls() const
{
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

void FakeTransportScript::ClearCalls()
{
    std::lock_guard<std::mutex> g(lock_);
    calls_.clear();
}

std::vector<FakeTransportScript::Bytes> FakeTransportScript::Requests() const
{
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
}

std::vector<uint8_t> FakeTransportScript::RequestCodes() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<uint8_t> codes;
    // An empty request, possible with a write limit of zero, shows as 0xFF.
    for (const Bytes& r : requests_)
        codes.push_back(r.empty() ? 0xFF : r[0]);
    return codes;
}

uint64_t FakeTransportScript::ReadCalls() const
{
    std::lock_guard<std::mutex> g(lock_);
    return readCalls_;
}

bool FakeTransportScript::IsOpen() const
{
    std::lock_guard<std::mutex> g(lock_);
    return open_;
}

void FakeTransportScript::RecordLocked(std::string call)
{
    calls_.push_back(std::move(call));
}

void FakeTransportScript::TransportRecord(std::string call)
{
    std::lock_guard<std::mutex> g(lock_);
    RecordLocked(std::move(call));
}

// A nonzero open code fails the open after recording it and leaves the earlier open state and
// queue untouched; success clears a hang-up and drops bytes left from before.
void FakeTransportScript::TransportOpen(uint32_t port, tStatus& status)
{
    std::lock_guard<std::mutex> g(lock_);
    RecordLocked("Open(" + std::to_string(port) + ")");
    if (openCode_ != 0) {
        status.SetCode(openCode_);
        return;
    }
    open_ = true;
    hungUp_ = false;
    incoming_.clear();
}

void FakeTransportScript::HangUp()
{
    std::lock_guard<std::mutex> g(lock_);
    hungUp_ = true;
    open_ = false;
    incoming_.clear();
    drainedGeneration_ = queuedGeneration_;
    changed_.notify_all();
}

// Unlike Purge, closing keeps queued bytes, which the next successful Open clears.
void FakeTransportScript::TransportClose()
{
    std::lock_guard<std::mutex> g(lock_);
    RecordLocked("Close()");
    open_ = false;
}

void FakeTransportScript::TransportWrite(const uint8_t* data, uint32_t count, uint32_t* written,
                                         tStatus& status)
{
    std::unique_lock<std::mutex> g(lock_);
    // Null pointers fail with code 267 before anything is recorded.
    if (!data || !written) {
        status.SetCode(267);
        return;
    }
    // A negative limit sends the whole frame; with a limit of 3 and an 8-byte frame, written is 3,
    // only those 3 bytes are recorded, the status gets -259 and the responder is never asked.
    const uint32_t sent =
        writeLimit_ >= 0 ? std::min<uint32_t>(count, static_cast<uint32_t>(writeLimit_)) : count;
    *written = sent;
    Bytes frame(data, data + sent);
    requests_.push_back(frame);
    if (sent < count) {
        status.SetCode(-259);
        return;
    }
    // An empty answer returns at once, so requests the board ignores never block.
    Bytes answer = responder_ ? responder_(frame) : Bytes();
    if (answer.empty())
        return;
    incoming_.insert(incoming_.end(), answer.begin(), answer.end());
    const uint64_t generation = ++queuedGeneration_;
    changed_.notify_all();
    // Waits in real time, at most five seconds, until a read, Purge or HangUp has marked this
    // generation drained; the wait releases the lock so the receive thread can read. On timeout
    // the write still returns without an error.
    changed_.wait_for(g, std::chrono::seconds(5), [&] { return drainedGeneration_ >= generation; });
}

void FakeTransportScript::TransportRead(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status)
{
    std::lock_guard<std::mutex> g(lock_);
    // Every read counts, failing ones included; a hang-up wins over a read code and gives 260.
    ++readCalls_;
    *received = 0;
    if (readCode_ != 0 || hungUp_) {
        status.SetCode(hungUp_ ? 260 : readCode_);
        return;
    }
    // Bytes are handed out only in whole requests: with 5 queued, a read of 2 gets 2 and leaves 3,
    // and a following read of 4 fails with -259 while the 3 stay queued. A read of zero bytes
    // always fails.
    if (incoming_.size() >= count && count > 0) {
        std::copy_n(incoming_.begin(), count, data);
        incoming_.erase(incoming_.begin(), incoming_.begin() + count);
        *received = static_cast<uint16_t>(count);
        return;
    }
    // Only a read that finds the queue empty counts as coming back for more, so a writer waiting
    // on its answer is released here rather than when the last byte is taken.
    if (incoming_.empty() && drainedGeneration_ != queuedGeneration_) {
        drainedGeneration_ = queuedGeneration_;
        changed_.notify_all();
    }
    status.SetCode(-259);
}

void FakeTransportScript::TransportPurge()
{
    std::lock_guard<std::mutex> g(lock_);
    RecordLocked("Purge()");
    incoming_.clear();
    // Purging counts as draining, so a write blocked on its answer returns.
    drainedGeneration_ = queuedGeneration_;
    changed_.notify_all();
}

void FakeTransportScript::TransportSetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status)
{
    std::lock_guard<std::mutex> g(lock_);
    RecordLocked("SetTimeouts(" + std::to_string(readTimeout) + "," + std::to_string(writeTimeout) + ")");
    if (timeoutsCode_ != 0)
        status.SetCode(timeoutsCode_);
}

int FakeTransportScript::TransportIsOpen()
{
    std::lock_guard<std::mutex> g(lock_);
    return open_ ? 1 : 0;
}

void FakeTransportScript::TransportEnumerate(bool adapters, std::vector<std::wstring>& names)
{
    std::lock_guard<std::mutex> g(lock_);
    const auto& mine = adapters ? adapters_ : serialPorts_;
    names.insert(names.end(), mine.begin(), mine.end());
}

uint16_t FakeTransportScript::TransportMaxBufferLength()
{
    std::lock_guard<std::mutex> g(lock_);
    return maxBufferLength_;
}

FakeTransportScript::Bytes ResponseFrame(uint8_t code, const FakeTransportScript::Bytes& payload)
{
    return hi::EncodeResponseFrame(code, payload);
}

namespace {

FakeTransportScript::Bytes Ack(int8_t verdict)
{
    return ResponseFrame(hi::kAcknowledge, {static_cast<uint8_t>(verdict)});
}

// The payload is the kind byte then a bitmap with the first element in the top bit; for 10
// elements it is kind, 0xFF, 0xC0, and for 0 elements only the kind byte.
FakeTransportScript::Bytes AllSet(uint8_t kindByte, size_t elements)
{
    FakeTransportScript::Bytes payload{kindByte};
    payload.resize(1 + (elements + 7) / 8, 0);
    for (size_t i = 0; i < elements; ++i)
        payload[1 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return ResponseFrame(hi::kKindFlags, payload);
}

void Append(FakeTransportScript::Bytes& out, const FakeTransportScript::Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

} // namespace

FakeTransportScript::Bytes FakeBoard::Answer(const FakeTransportScript::Bytes& request) const
{
    using Bytes = FakeTransportScript::Bytes;
    if (request.empty())
        return {};
    const uint8_t code = request[0];
    // Silenced codes are checked before any other case, so even the device information request can
    // be left unanswered.
    if (std::find(silentFor.begin(), silentFor.end(), code) != silentFor.end())
        return {};
    switch (code) {
    case hi::kDeviceInfo:
        if (acknowledgesDeviceInfo)
            return Ack(verdict);
        // Without an acknowledgement the device information frame carries firmwareMajor,
        // firmwareMinorBcd, two fixed bytes and formats.
        return ResponseFrame(hi::kDeviceInfo, {firmwareMajor, firmwareMinorBcd, 0x00, 0x03, formats});
    case hi::kBoardType:
        return ResponseFrame(hi::kBoardType, {boardType});
    case hi::kPlimCaps: {
        // One write gets an acknowledgement and four capability frames back to back: sub-code 1
        // with one 0x01 byte per channel, sub-code 2 with slider ids 0 to sliders-1, sub-code 7
        // with the rate range, and sub-code 0 with no data as the last.
        Bytes out = Ack(verdict);
        Append(out, ResponseFrame(hi::kPlimCaps, [&] {
                   Bytes r{1};
                   r.insert(r.end(), channels, 0x01);
                   return r;
               }()));
        Bytes ids{2};
        for (uint8_t i = 0; i < sliders; ++i)
            ids.push_back(i);
        Append(out, ResponseFrame(hi::kPlimCaps, ids));
        Append(out, ResponseFrame(hi::kPlimCaps, {7, minRate, maxRate}));
        Append(out, ResponseFrame(hi::kPlimCaps, {0}));
        return out;
    }
    case hi::kSampleRate:
    case hi::kEnableKind:
    case hi::kDataFrame:
        return Ack(verdict);
    case hi::kKindFlags: {
        // The kind byte is the third request byte; shorter requests get no answer.
        if (request.size() < 3)
            return {};
        const uint8_t kindByte = request[2];
        // The top bit is ignored when choosing the element count but echoed back in the answer;
        // kinds other than the channel and slider ones get an empty bitmap.
        const uint8_t kind = kindByte & 0x7F;
        size_t elements = 0;
        if (kind == hi::kKindChannelValues || kind == hi::kKindChannelStates)
            elements = channels;
        else if (kind == hi::kKindSliders)
            elements = sliders;
        return AllSet(kindByte, elements);
    }
    default:
        return {};
    }
}

FakeTransportScript::Responder FakeBoard::Responder() const
{
    // The lambda holds its own copy, so changes to this board after the call do not reach the
    // responder.
    FakeBoard copy = *this;
    return [copy](const FakeTransportScript::Bytes& request) { return copy.Answer(request); };
}
