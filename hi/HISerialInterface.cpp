#include "hi/HISerialInterface.h"

#include "hi/Protocol.h"
#include "midi/RealtimeThread.h"
#include "sys/Clock.h"
#include "sys/WakeSignal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

namespace {

constexpr uint32_t kHeaderSize = 2;
// A request's verdict comes back in an acknowledge, posted under this pair.
constexpr int32_t kAckCode = hi::kAcknowledge;

} // namespace

tHISerialInterface::tHISerialInterface() : tHISerialInterface(tTransportFactory::Default()) {}

tHISerialInterface::tHISerialInterface(tTransportFactory factory) : factory_(std::move(factory))
{
    responseChain_.SetLinks(this, &replyLog_, &linkStatus_);
    commandChain_.SetLinks(this, &replyLog_, &linkStatus_);
}

tHISerialInterface::~tHISerialInterface()
{
    Disconnect();
}

void tHISerialInterface::SetDeviceList(const std::vector<std::wstring>* list, tStatus& status)
{
    if (status.HasError())
        return;
    if (!list) {
        status.SetCode(status::kMissingArgument);
        return;
    }
    // A copy: the caller's list may end before the connection does.
    deviceNames_ = *list;
    haveDeviceList_ = true;
}

int32_t tHISerialInterface::RefreshDevices(tStatus& status)
{
    return EnumerateDevices(status);
}

int32_t tHISerialInterface::EnumerateDevices(tStatus& status)
{
    if (status.HasError())
        return -1;
    if (!haveDeviceList_) {
        status.SetCode(status::kMissingArgument);
        return -1;
    }
    // Adapters first and in device-index order: an adapter's list index is
    // then its device index, which Connect opens it by.
    std::vector<std::wstring> names;
    {
        std::unique_ptr<iCommunicationObject> adapters =
            factory_.makeAdapter ? factory_.makeAdapter() : nullptr;
        if (!adapters) {
            status.SetCode(status::kMissingArgument);
            return -1;
        }
        adapters->EnumerateDevices(names, status);
    }
    {
        std::unique_ptr<iCommunicationObject> ports =
            factory_.makeSerialPort ? factory_.makeSerialPort(std::wstring()) : nullptr;
        if (!ports) {
            status.SetCode(status::kMissingArgument);
            return -1;
        }
        ports->EnumerateDevices(names, status);
    }
    if (status.HasError())
        return -1;
    deviceNames_ = std::move(names);
    return static_cast<int32_t>(deviceNames_.size());
}

void tHISerialInterface::Connect(int32_t index, tStatus& status)
{
    if (status.HasError())
        return;
    linkStatus_.Clear(true);
    openFailure_ = tOpenFailure::None;
    if (requestedDepth == 0) {
        status.SetCode(status::kNoHistoryDepth);
        return;
    }
    if (!haveDeviceList_) {
        status.SetCode(status::kMissingState);
        return;
    }
    if (index < 0 || static_cast<size_t>(index) >= deviceNames_.size()) {
        status.SetCode(status::kBadIndex);
        return;
    }
    if (transport_ || IsReaderRunning(status)) {
        status.SetCode(status::kAlreadyConnected);
        return;
    }
    deviceIndex_ = index;
    const std::wstring name = deviceNames_[static_cast<size_t>(index)];

    uint32_t port = 0;
    const bool serialPort = connection_names::IsSerialPortName(name);
    if (serialPort) {
        transport_ = factory_.makeSerialPort ? factory_.makeSerialPort(name) : nullptr;
        port = connection_names::SerialPortNumber(name);
    } else {
        transport_ = factory_.makeAdapter ? factory_.makeAdapter() : nullptr;
        port = static_cast<uint32_t>(index);
    }
    if (!transport_) {
        status.SetCode(status::kMissingArgument);
        return;
    }

    transport_->SetAbandonSignal(&abandon_);
    // On failure the transport stays; Disconnect removes it.
    transport_->Open(port, status);
    if (status.HasError())
        openFailure_ = transport_->LastOpenFailure();
    transport_->SetTimeouts(readTimeout_, writeTimeout_, status);
    // The reset frame is bytes on the line: a freshly opened port may still
    // run at whatever speed its driver had, so set the line before it too.
    if (serialPort)
        transport_->SetLineConfig(kBoardLineConfig, status);
    transport_->ResetDevice(status);
    transport_->SetLineConfig(kBoardLineConfig, status);
    AllocateBuffers(status);
}

void tHISerialInterface::AllocateBuffers(tStatus& status)
{
    if (status.HasError())
        return;
    FreeBuffers();
    const uint32_t length = GetMaxBufferLength();
    // The header is read into the same buffer, so it always has room for it.
    receiveBuffer_.reset(new (std::nothrow) uint8_t[std::max(length, kHeaderSize)]());
    sendBuffer_.reset(new (std::nothrow) uint8_t[hi::kSendBufferSize]());
    if (!receiveBuffer_ || !sendBuffer_) {
        FreeBuffers();
        status.SetCode(status::kNoMemory);
        return;
    }
    receiveLength_ = length;
}

void tHISerialInterface::FreeBuffers()
{
    receiveBuffer_.reset();
    sendBuffer_.reset();
    receiveLength_ = 0;
}

void tHISerialInterface::ResetBuffers(tStatus& status)
{
    if (status.HasError())
        return;
    if (!transport_)
        return;
    transport_->Purge(status);
    if (receiveBuffer_)
        std::memset(receiveBuffer_.get(), 0, std::max(receiveLength_, kHeaderSize));
    if (sendBuffer_)
        std::memset(sendBuffer_.get(), 0, hi::kSendBufferSize);
}

uint16_t tHISerialInterface::GetMaxBufferLength()
{
    return transport_ ? transport_->GetMaxBufferLength() : 0;
}

void tHISerialInterface::StartReader(tStatus& status)
{
    if (status.HasError())
        return;
    if (readerStopped_.load() == 0) {
        if (!readerThread_.joinable())
            status.SetCode(status::kMissingState);
        return;
    }
    // The thread reads through the transport into the receive buffer; without
    // them it would have nothing to read with.
    if (!transport_) {
        status.SetCode(status::kNotOpen);
        return;
    }
    if (!receiveBuffer_ || !sendBuffer_) {
        status.SetCode(status::kMissingState);
        return;
    }
    // A thread that stopped by itself after an error is still to be joined.
    WaitForReaderExit();

    linkStatus_.CopyFrom(status);
    tStatus purge;
    ResetBuffers(purge);

    if (!responseChain_.Next()) {
        auto* responses = new tResponseProcessorDefault;
        responses->SetLinks(this, &replyLog_, &linkStatus_);
        responseChain_.AppendHandler(responses);
    }
    if (!commandChain_.Next()) {
        auto* commands = new tCommandGeneratorDefault;
        commands->SetLinks(this, &replyLog_, &linkStatus_);
        commandChain_.AppendHandler(commands);
    }

    if (!LaunchReader(status))
        return;
    linkStatus_.Clear(true);
    replyLog_.Clear();

    // A thread that stopped at once (its time-outs refused, say) gets one more try.
    if (readerStopped_.load() == 1) {
        WaitForReaderExit();
        LaunchReader(status);
    }
}

bool tHISerialInterface::LaunchReader(tStatus& status)
{
    readerStop_.Reset();
    lastSample_.clear();
    sample_.clear();
    // Room for the largest sample NoteDataFrame gathers, so that the thread
    // never allocates while the board streams.
    const size_t sampleRoom = 5 * size_t(receiveLength_);
    try {
        sample_.reserve(sampleRoom);
        lastSample_.reserve(sampleRoom);
    } catch (const std::bad_alloc&) {
        status.SetCode(status::kNoMemory);
        return false;
    }
    readerStopped_.store(0);
    try {
        readerThread_ = std::thread(&tHISerialInterface::ReaderThreadProc, this);
    } catch (const std::system_error&) {
        readerStopped_.store(1);
        status.SetCode(status::kMissingArgument);
        return false;
    }
    return true;
}

void tHISerialInterface::WaitForReaderExit()
{
    if (!readerThread_.joinable())
        return;
    readerStopped_.store(1);
    readerStop_.Raise();
    // The receive thread never waits for itself.
    if (readerThread_.get_id() == std::this_thread::get_id())
        return;
    readerThread_.join();
}

void tHISerialInterface::SetFrameSignal(sys::WakeSignal* signal)
{
    frameSignal_.store(signal);
}

void tHISerialInterface::Abandon()
{
    abandon_.Raise();
    replyLog_.Abandon();
}

int tHISerialInterface::IsReaderRunning(tStatus& out)
{
    // The reader records why before it says it stopped: read in the other
    // order, a caller could see it stopped with the reason not yet written.
    const bool running = readerStopped_.load() == 0;
    out.CopyFrom(linkStatus_);
    return running ? 1 : 0;
}

int32_t tHISerialInterface::ReaderThreadProc(tHISerialInterface* connection)
{
    if (!connection || !connection->transport_)
        return -1;
    // Asked first and without waiting: a touch is late by whatever runs
    // before this thread. RTKit, where needed, answers on a helper thread.
    midisys::tRealtimeThreadScope realtime(midisys::tRealtimeRole::Reader);
    tHISerialInterface& c = *connection;
    tStatus local;
    const uint32_t readTimeout = c.readTimeout_ > 200 ? c.readTimeout_ / 200 : 5;
    c.transport_->SetTimeouts(readTimeout, c.writeTimeout_, local);
    if (local.HasError()) {
        c.linkStatus_.SetCode(local.Code());
        c.readerStopped_.store(1);
        return -1;
    }
    c.ReadFrames(local);
    // Readies the port for the requests that may follow; a port about to be
    // closed needs none of it (the adapter's purge alone pauses 100 ms).
    if (!c.closing_.load()) {
        tStatus restore;
        c.transport_->Purge(restore);
        c.transport_->SetTimeouts(c.readTimeout_, c.writeTimeout_, restore);
    }
    return 0;
}

void tHISerialInterface::ReadFrames(tStatus& local)
{
    while (readerStopped_.load() == 0) {
        local.Clear(true);
        // Between frames the thread sleeps until bytes come or it is stopped:
        // no time-out, so an idle line costs no wake-ups.
        if (!transport_->WaitForBytes(readerStop_))
            break;
        uint8_t code = 0;
        uint32_t length = 0;
        if (ReadHeader(code, length, local) && ReadBody(length, local))
            DigestFrame(code, length, local);
        // A warning or 0 of this pass replaces an earlier warning; an error stays.
        linkStatus_.SetCode(local.Code());
    }
}

// False when no whole header came; the caller then starts over.
bool tHISerialInterface::ReadHeader(uint8_t& code, uint32_t& length, tStatus& local)
{
    uint8_t* buffer = receiveBuffer_.get();
    uint16_t received = 0;
    const uint32_t readBegan = sys::TickCount();
    transport_->Read(buffer, kHeaderSize, &received, local);
    if (local.HasError()) {
        StopReading(local);
        return false;
    }
    if (received != kHeaderSize) {
        // A transport that could not wait for bytes and came back at once
        // gets the pause, so the loop never spins.
        if (sys::TickCount() == readBegan)
            sys::Sleep(kHeaderPauseMs);
        return false;
    }
    hi::ParseResponseHeader(buffer[0], buffer[1], code, length);
    if (length > receiveLength_) {
        // The body would not fit: stop rather than read past the buffer.
        local.SetCode(status::kBadLength);
        StopReading(local);
        return false;
    }
    return true;
}

// The body, within kBodyAttempts reads; false when it did not come whole.
bool tHISerialInterface::ReadBody(uint32_t length, tStatus& local)
{
    bool complete = length == 0;
    // A body that never comes must not hold up a stop request.
    for (int attempt = 0; !complete && attempt < kBodyAttempts && readerStopped_.load() == 0; ++attempt) {
        local.Clear(false);
        uint16_t received = 0;
        transport_->Read(receiveBuffer_.get(), length, &received, local);
        if (local.HasError())
            break;
        complete = received == length;
    }
    if (complete)
        return true;
    if (readerStopped_.load() != 0) {
        // Asked to stop: the half frame is no fault of the board.
        local.Clear(true);
        return false;
    }
    local.SetCode(status::kTimeout);
    StopReading(local);
    return false;
}

void tHISerialInterface::DigestFrame(uint8_t code, uint32_t length, tStatus& local)
{
    local.Clear(false);
    responseChain_.ProcessResponse(code, receiveBuffer_.get(), length, local);
    if (local.HasError())
        StopReading(local);
    else if (code == hi::kDataFrame && length > 0)
        NoteDataFrame(receiveBuffer_.get(), length);
}

// A sample of the board comes as one frame per enabled kind, lowest kind
// first. The reader of the records is told once its last frame is in, and
// only when the sample differs from the last one told: an idle board wakes
// nobody, and the reader never sees half a sample.
void tHISerialInterface::NoteDataFrame(const uint8_t* body, uint32_t length)
{
    tStatus ignored;
    const uint8_t kind = body[0];
    // Frames without the sample's first (garbage on the line) never pile up.
    if (kind == LowestEnabledKind(ignored, false) || sample_.size() > 4 * size_t(receiveLength_))
        sample_.clear();
    sample_.insert(sample_.end(), body, body + length);
    if (kind != HighestEnabledKind(ignored) || sample_ == lastSample_)
        return;
    lastSample_.swap(sample_);
    if (sys::WakeSignal* signal = frameSignal_.load())
        signal->Notify();
}

// The thread ends after this pass. The reader of the records is told, so a
// lost board is noticed at once rather than never.
void tHISerialInterface::StopReading(tStatus& local)
{
    linkStatus_.SetCode(local.Code());
    readerStopped_.store(1);
    if (sys::WakeSignal* signal = frameSignal_.load())
        signal->Notify();
}

bool tHISerialInterface::RequireOpenTransport(tStatus& status)
{
    if (status.HasError())
        return false;
    if (!transport_ || !transport_->IsOpen(status)) {
        status.SetCode(status::kNotOpen);
        return false;
    }
    return true;
}

tHISerialInterface::tSendResult tHISerialInterface::SendRequest(int32_t code, const uint8_t* params,
                                                                tStatus& status)
{
    if (status.HasError())
        return tSendResult::NotBuilt;
    if (!transport_ || !sendBuffer_) {
        status.SetCode(status::kNotOpen);
        return tSendResult::NotBuilt;
    }
    int32_t frameLength = 0;
    commandChain_.GenerateCommand(code, params, 0, sendBuffer_.get(), &frameLength, status);
    if (status.HasError())
        return tSendResult::NotBuilt;
    if (frameLength <= 0 || static_cast<size_t>(frameLength) > hi::kSendBufferSize) {
        status.SetCode(status::kTimeout);
        return tSendResult::NotBuilt;
    }
    uint32_t written = 0;
    transport_->Write(sendBuffer_.get(), static_cast<uint32_t>(frameLength), &written, status);
    // A request that did not go out whole will never be answered: say so
    // instead of leaving a pending write's warning, which is no error.
    if (status.HasError() || written < static_cast<uint32_t>(frameLength)) {
        status.SetCode(status::kTimeout);
        return tSendResult::NotWritten;
    }
    return tSendResult::Sent;
}

void tHISerialInterface::SendWithAck(int32_t code, const uint8_t* params, tStatus& status)
{
    if (SendRequest(code, params, status) != tSendResult::Sent)
        return;
    status.Clear(false);
    replyLog_.WaitFor(kAckCode, hi::kNoTag, status);
}

void tHISerialInterface::GetDeviceCaps(tDeviceCaps& out, tStatus& status, bool refresh)
{
    if (status.HasError())
        return;
    if (refresh) {
        if (!RequireOpenTransport(status))
            return;
        if (SendRequest(hi::kDeviceInfo, nullptr, status) != tSendResult::Sent)
            return;
        std::pair<int32_t, int32_t> answer = tReplyLog::kNothing;
        replyLog_.WaitForEither(hi::kDeviceInfo, hi::kNoTag, kAckCode, hi::kNoTag, answer, status);
        if (answer.first == kAckCode && !status.HasError()) {
            // A board that only acknowledges request 0 runs firmware 1.0.
            std::lock_guard<std::recursive_mutex> guard(CapsLock());
            firmwareMajor = 1;
            firmwareMinor = 0;
        }
        uint8_t boardType = 0;
        QueryBoardType(boardType, status, true);
    }
    out = CopyDeviceCaps();
}

void tHISerialInterface::QueryBoardType(uint8_t& out, tStatus& status, bool refresh)
{
    if (!RequireOpenTransport(status))
        return;
    if (refresh) {
        switch (SendRequest(hi::kBoardType, nullptr, status)) {
        case tSendResult::Sent:
            break;
        case tSendResult::NotWritten:
            Disconnect();
            return;
        case tSendResult::NotBuilt:
            return;
        }
        replyLog_.WaitFor(hi::kBoardType, hi::kNoTag, status);
    }
    out = GetBoardType(status);
}

void tHISerialInterface::ReadPlimCaps(tStatus& status)
{
    if (!RequireOpenTransport(status))
        return;
    SendWithAck(hi::kPlimCaps, nullptr, status);
    // The records follow the acknowledge; sub-code 0 ends them.
    replyLog_.WaitFor(hi::kPlimCaps, 0, status);
    uint8_t minRate = 0;
    uint8_t maxRate = 0;
    GetSampleRateRange(minRate, maxRate, status);
    SetSampleRate(maxRate, status);
    FinishCaps();
    replyLog_.Clear();
}

void tHISerialInterface::SetSampleRate(uint8_t rate, tStatus& status)
{
    if (status.HasError() || !transport_)
        return;
    uint8_t minRate = 0;
    uint8_t maxRate = 0;
    GetSampleRateRange(minRate, maxRate, status);
    if (rate < minRate || rate > maxRate) {
        status.SetCode(status::kSampleRateRange);
        return;
    }
    SendWithAck(hi::kSampleRate, &rate, status);
    if (!status.HasError())
        SetCurrentSampleRate(rate);
}

bool tHISerialInterface::HasDataKind(int32_t kind, tStatus& status)
{
    switch (kind) {
    case hi::kKindChannelValues:
    case hi::kKindChannelStates:
        return GetChannelCount(status) > 0;
    case hi::kKindSliders:
        return GetSliderCount(status) > 0;
    case hi::kKindGroups1D:
        return GetGroup1DCount(status) > 0;
    case hi::kKindGroups2D:
        return GetGroup2DCount(status) > 0;
    case hi::kKindGroups3D:
        return GetGroup3DCount(status) > 0;
    default:
        return false;
    }
}

void tHISerialInterface::EnableDataKind(int32_t kind, tStatus& status)
{
    if (status.HasError())
        return;
    tStatus receiveSide;
    if (streaming_ != 0 || !IsReaderRunning(receiveSide)) {
        status.SetCode(status::kCannotEnable);
        return;
    }
    if (!HasDataKind(kind, status)) {
        status.SetCode(status::kNoSuchKind);
        return;
    }
    replyLog_.Clear();
    const uint8_t params[3] = {static_cast<uint8_t>(kind), 0xFF, 0x11};
    SendWithAck(hi::kEnableKind, params, status);
    ReadDataKindFlags(kind, status);
}

void tHISerialInterface::ReadDataKindFlags(int32_t kind, tStatus& status)
{
    if (status.HasError())
        return;
    const uint8_t tag = static_cast<uint8_t>(kind & 0x7F);
    for (uint8_t kindByte : {tag, static_cast<uint8_t>(tag | hi::kSecondFlagSet)}) {
        if (SendRequest(hi::kKindFlags, &kindByte, status) != tSendResult::Sent)
            return;
        replyLog_.WaitFor(hi::kKindFlags, tag, status);
    }
}

void tHISerialInterface::StartStreaming(int32_t count, int32_t width, tStatus& status)
{
    if (status.HasError() || !transport_)
        return;
    if (!RequireOpenTransport(status))
        return;
    const bool knownFormat = (count == 1 || count == 2 || count == 4) && (width == 16 || width == 32);
    if (!knownFormat || (GetSupportedWidths(status) & width) == 0 ||
        (GetSupportedCounts(status) & count) == 0) {
        status.SetCode(status::kUnsupportedFormat);
        return;
    }
    if (requestedDepth < 1) {
        status.SetCode(status::kNoHistoryDepth);
        return;
    }
    if (!PrepareStore()) {
        status.SetCode(status::kNoMemory);
        return;
    }
    if (count != 4) {
        std::lock_guard<std::recursive_mutex> guard(CapsLock());
        lastTick = 0;
    }
    replyLog_.Clear();
    SetDataFormat(count, width, status);
    const uint8_t format = hi::DataFormatByte(count, width);
    SendWithAck(hi::kDataFrame, &format, status);
    linkStatus_.CopyFrom(status);
    if (!status.HasError())
        streaming_ = 1;
}

int tHISerialInterface::IsConnected()
{
    if (!transport_)
        return 0;
    tStatus ignored;
    return transport_->IsOpen(ignored);
}

void tHISerialInterface::Disconnect()
{
    closing_.store(true);
    WaitForReaderExit();
    closing_.store(false);
    if (transport_) {
        tStatus closing;
        transport_->Close(closing);
        transport_.reset();
    }
    Clear(true);
    ResetCaps();
    replyLog_.Clear();
    FreeBuffers();
    responseChain_.DeleteSuccessors();
    commandChain_.DeleteSuccessors();
    streaming_ = 0;
}
