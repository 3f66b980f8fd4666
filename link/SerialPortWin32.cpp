#include "link/SerialPort.h"

#include "link/SerialPortList.h"
#include "sys/Clock.h"

#include <atomic>
#include <cstring>
#include <vector>
#include <windows.h>

// Overlapped I/O on \\.\COMn. A read or a write may stay outstanding across
// calls; each has its own overlapped record and event, non-null exactly while
// it is outstanding. The transfers run on buffers of the transport's own, so
// an outstanding one never touches a caller's buffer after the call returned.
// Between frames the receive thread waits for the next byte with an overlapped
// one-byte read under read time-outs of none, together with its stop event:
// no time-out between frames. (WaitCommEvent would do, but Wine aborts it at
// once on its terminal-backed ports.) The byte is kept for the next Read.

namespace {

constexpr uint16_t kMaxBufferLength = 10240;
// How often a wait for bytes asks whether the device is still there.
constexpr DWORD kGoneCheckMs = 500;

// "COM" followed by decimal digits only: nothing else becomes a device path.
bool IsPortName(const std::wstring& name)
{
    if (name.size() < 4 || name.size() > 8 || name.compare(0, 3, L"COM") != 0)
        return false;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9')
            return false;
    }
    return true;
}

HANDLE OpenPort(const std::wstring& path)
{
    return ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
}

void CloseEvent(OVERLAPPED& o)
{
    if (o.hEvent) {
        ::CloseHandle(o.hEvent);
        o.hEvent = nullptr;
    }
}

// The port aborts on line errors: after a framing, parity or overrun error
// every transfer fails as aborted until the error is cleared, so the line
// would stay dead. Clearing lets the next read go on.
void ClearLineError(HANDLE port, DWORD error)
{
    if (error != ERROR_OPERATION_ABORTED)
        return;
    DWORD errors = 0;
    ::ClearCommError(port, &errors, nullptr);
}

// The errors of a port whose device went away: a USB bridge unplugged, a
// driver's port removed, Wine's terminal hung up.
bool IsGoneError(DWORD error)
{
    switch (error) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_HANDLE:
    case ERROR_BROKEN_PIPE:
    case ERROR_NOT_READY:
        return true;
    default:
        return false;
    }
}

// Starts a fresh overlapped record with an auto-reset, unsignalled, unnamed event.
bool NewTransfer(OVERLAPPED& o)
{
    std::memset(&o, 0, sizeof o);
    o.hEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return o.hEvent != nullptr;
}

} // namespace

struct tCommunicationSerialPort::Impl {
    std::wstring name; // "COM3"; empty: from Open's port number
    HANDLE portHandle = INVALID_HANDLE_VALUE;
    OVERLAPPED readPending{};
    OVERLAPPED writePending{};
    OVERLAPPED peekPending{}; // WaitForBytes' read of one byte, while it runs
    uint8_t peekByte = 0;
    bool peekHave = false; // peekByte came and no Read has taken it yet
    std::atomic<DWORD> readTimeout{0};
    std::atomic<DWORD> writeTimeout{0};
    uint32_t bytesGathered = 0;
    // Set by either side when the device went away; IsOpen then says closed.
    std::atomic<bool> lost{false};
    tOpenFailure openFailure = tOpenFailure::None;
    std::vector<uint8_t> readBuffer;
    std::vector<uint8_t> writeBuffer;

    // An outstanding transfer must have finished before its record and buffer go.
    void Settle(OVERLAPPED& o)
    {
        if (!o.hEvent)
            return;
        if (portHandle != INVALID_HANDLE_VALUE) {
            DWORD ignored = 0;
            ::CancelIoEx(portHandle, &o);
            ::GetOverlappedResult(portHandle, &o, &ignored, TRUE);
        }
        CloseEvent(o);
    }
};

tCommunicationSerialPort::tCommunicationSerialPort() : impl_(std::make_unique<Impl>()) {}

tCommunicationSerialPort::tCommunicationSerialPort(const std::wstring& deviceName)
    : impl_(std::make_unique<Impl>())
{
    impl_->name = deviceName;
}

tCommunicationSerialPort::~tCommunicationSerialPort()
{
    tStatus fresh;
    Close(fresh);
}

bool tCommunicationSerialPort::IsDeviceName(const std::wstring& name)
{
    return name.compare(0, 3, L"COM") == 0;
}

void tCommunicationSerialPort::Open(uint32_t port, tStatus& status)
{
    if (status.HasError())
        return;
    Impl& p = *impl_;
    if (p.portHandle != INVALID_HANDLE_VALUE) {
        tStatus ignored;
        Close(ignored);
    }
    p.Settle(p.readPending);
    p.Settle(p.writePending);
    p.Settle(p.peekPending);
    p.peekHave = false;
    p.bytesGathered = 0;

    std::wstring path;
    if (p.name.empty())
        path = L"\\\\.\\COM" + std::to_wstring(port);
    else if (IsPortName(p.name))
        path = L"\\\\.\\" + p.name;
    p.lost.store(false);
    p.openFailure = tOpenFailure::None;
    if (!path.empty())
        p.portHandle = OpenPort(path);
    if (p.portHandle == INVALID_HANDLE_VALUE) {
        status.SetCode(status::kNotOpen);
        // A COM port opens once at a time: access is denied while another has it.
        const DWORD error = path.empty() ? ERROR_FILE_NOT_FOUND : ::GetLastError();
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            p.openFailure = tOpenFailure::InUse;
    }
}

void tCommunicationSerialPort::Close(tStatus& status)
{
    if (status.HasError())
        return;
    Impl& p = *impl_;
    p.Settle(p.readPending);
    p.Settle(p.writePending);
    p.Settle(p.peekPending);
    p.peekHave = false;
    if (p.portHandle != INVALID_HANDLE_VALUE) {
        ::CloseHandle(p.portHandle);
        p.portHandle = INVALID_HANDLE_VALUE;
    }
    p.lost.store(false);
    p.bytesGathered = 0;
}

void tCommunicationSerialPort::Write(const uint8_t* data, uint32_t count, uint32_t* written, tStatus& status)
{
    if (status.HasError())
        return;
    if (!data || !written) {
        status.SetCode(status::kMissingArgument);
        return;
    }
    Impl& p = *impl_;
    *written = 0;
    if (!p.writePending.hEvent) {
        if (!NewTransfer(p.writePending)) {
            status.SetCode(status::kWriteFailed);
            return;
        }
        p.writeBuffer.assign(data, data + count);
        DWORD sent = 0;
        if (::WriteFile(p.portHandle, p.writeBuffer.data(), count, &sent, &p.writePending)) {
            CloseEvent(p.writePending);
            *written = sent;
            return;
        }
        if (const DWORD error = ::GetLastError(); error != ERROR_IO_PENDING) {
            // Nothing is outstanding: a stale event would make every later
            // call wait for a write that never ends.
            if (IsGoneError(error))
                p.lost.store(true);
            CloseEvent(p.writePending);
            ClearLineError(p.portHandle, error);
            status.SetCode(status::kWriteFailed);
            return;
        }
    }
    switch (::WaitForSingleObject(p.writePending.hEvent, p.writeTimeout.load())) {
    case WAIT_OBJECT_0: {
        DWORD sent = 0;
        if (!::GetOverlappedResult(p.portHandle, &p.writePending, &sent, FALSE) &&
            IsGoneError(::GetLastError()))
            p.lost.store(true);
        CloseEvent(p.writePending);
        *written = sent;
        break;
    }
    case WAIT_TIMEOUT:
        // Still outstanding: the next call waits for this same write.
        status.SetCode(status::kPending);
        break;
    default:
        status.SetCode(status::kWriteFailed);
        p.Settle(p.writePending);
        break;
    }
}

void tCommunicationSerialPort::Read(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status)
{
    if (status.HasError())
        return;
    if (!data || !received) {
        status.SetCode(status::kMissingArgument);
        return;
    }
    Impl& p = *impl_;
    *received = 0;
    if (!p.readPending.hEvent) {
        if (p.bytesGathered > count)
            p.bytesGathered = 0; // the caller changed count midway: start over
        if (p.readBuffer.size() < count)
            p.readBuffer.resize(count);
        // The byte the wait for bytes read comes first.
        if (p.peekHave && count > 0 && p.bytesGathered < count) {
            p.readBuffer[p.bytesGathered++] = p.peekByte;
            p.peekHave = false;
            if (p.bytesGathered == count) {
                std::memcpy(data, p.readBuffer.data(), count);
                p.bytesGathered = 0;
                *received = static_cast<uint16_t>(count);
                return;
            }
        }
        if (!NewTransfer(p.readPending)) {
            status.SetCode(status::kReadFailed);
            return;
        }
        DWORD got = 0;
        const DWORD want = count - p.bytesGathered;
        if (::ReadFile(p.portHandle, p.readBuffer.data() + p.bytesGathered, want, &got, &p.readPending)) {
            if (got == want) {
                CloseEvent(p.readPending);
                std::memcpy(data, p.readBuffer.data(), count);
                p.bytesGathered = 0;
                *received = static_cast<uint16_t>(count);
                return;
            }
            // Fewer than asked: collected below like a completed pending read.
        } else if (const DWORD error = ::GetLastError(); error != ERROR_IO_PENDING) {
            if (IsGoneError(error))
                p.lost.store(true);
            CloseEvent(p.readPending);
            ClearLineError(p.portHandle, error);
            status.SetCode(status::kReadFailed);
            return;
        }
    }
    // Waits for the read up to the read time-out instead of only testing it,
    // so the receive thread wakes when bytes come rather than polling.
    DWORD waited = WAIT_TIMEOUT;
    sys::WaitFor(p.readTimeout.load(), [&](uint32_t ms) {
        waited = ::WaitForSingleObject(p.readPending.hEvent, ms);
        return waited != WAIT_TIMEOUT;
    });
    switch (waited) {
    case WAIT_OBJECT_0: {
        DWORD got = 0;
        const BOOL ok = ::GetOverlappedResult(p.portHandle, &p.readPending, &got, FALSE);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        CloseEvent(p.readPending);
        ClearLineError(p.portHandle, error);
        // A read cancelled by Purge ends with nothing, and one that ran into the
        // read time-out with what arrived so far (Wine reports that as
        // ERROR_TIMEOUT); anything else failing is the port's end.
        if (!ok && error != ERROR_OPERATION_ABORTED && error != ERROR_TIMEOUT) {
            if (IsGoneError(error))
                p.lost.store(true);
            p.bytesGathered = 0;
            status.SetCode(status::kReadFailed);
            return;
        }
        p.bytesGathered += got;
        if (p.bytesGathered >= count && p.readBuffer.size() >= count) {
            std::memcpy(data, p.readBuffer.data(), count);
            p.bytesGathered = 0;
            *received = static_cast<uint16_t>(count);
            return;
        }
        status.SetCode(status::kPending);
        break;
    }
    case WAIT_TIMEOUT:
        status.SetCode(status::kPending);
        break;
    default:
        status.SetCode(status::kReadFailed);
        ::CancelIo(p.portHandle);
        break;
    }
}

void tCommunicationSerialPort::Purge(tStatus&)
{
    Impl& p = *impl_;
    ::CancelIo(p.portHandle);
    ::PurgeComm(p.portHandle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    p.bytesGathered = 0;
    p.peekHave = false;
}

void tCommunicationSerialPort::SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status)
{
    if (status.HasError())
        return;
    Impl& p = *impl_;
    COMMTIMEOUTS t{};
    if (!::GetCommTimeouts(p.portHandle, &t)) {
        status.SetCode(status::kLineConfig);
        return;
    }
    t.ReadIntervalTimeout = 5;
    t.ReadTotalTimeoutMultiplier = readTimeout;
    t.ReadTotalTimeoutConstant = 5;
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = writeTimeout;
    if (!::SetCommTimeouts(p.portHandle, &t)) {
        status.SetCode(status::kLineConfig);
        return;
    }
    p.readTimeout.store(readTimeout);
    p.writeTimeout.store(writeTimeout);
}

void tCommunicationSerialPort::SetLineConfig(_UART_CONFIG config, tStatus& status)
{
    if (status.HasError())
        return;
    Impl& p = *impl_;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(p.portHandle, &dcb)) {
        status.SetCode(status::kLineConfig);
        return;
    }
    dcb.BaudRate = config.BaudRate;
    dcb.fParity = TRUE;
    dcb.Parity = config.Parity;
    dcb.ByteSize = config.DataBits;
    dcb.StopBits = config.StopBits;
    dcb.fAbortOnError = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    if (!::SetCommState(p.portHandle, &dcb) && IsStandardRate(config.BaudRate))
        status.SetCode(status::kLineConfig);
}

int tCommunicationSerialPort::IsOpen(tStatus& status)
{
    if (status.HasError())
        return 0;
    if (impl_->portHandle != INVALID_HANDLE_VALUE && !impl_->lost.load())
        return 1;
    status.SetCode(status::kNotOpen);
    return 0;
}

uint16_t tCommunicationSerialPort::GetMaxBufferLength()
{
    return kMaxBufferLength;
}

bool tCommunicationSerialPort::WaitForBytes(sys::StopSignal& stop)
{
    Impl& p = *impl_;
    if (stop.IsRaised())
        return false;
    // Bytes in hand, a read outstanding (it takes the next bytes and ends by
    // its own time-outs), no way to wait with the stop, or no device: Read tells.
    if (p.peekHave || p.bytesGathered > 0 || p.readPending.hEvent || p.portHandle == INVALID_HANDLE_VALUE ||
        stop.Native() == -1 || p.lost.load())
        return true;
    COMMTIMEOUTS frame{};
    if (!::GetCommTimeouts(p.portHandle, &frame))
        return true;
    // No read time-outs: the one-byte read waits until a byte comes.
    COMMTIMEOUTS none = frame;
    none.ReadIntervalTimeout = 0;
    none.ReadTotalTimeoutMultiplier = 0;
    none.ReadTotalTimeoutConstant = 0;
    if (!::SetCommTimeouts(p.portHandle, &none) || !NewTransfer(p.peekPending)) {
        ::SetCommTimeouts(p.portHandle, &frame);
        return true;
    }
    DWORD got = 0;
    bool ended = ::ReadFile(p.portHandle, &p.peekByte, 1, &got, &p.peekPending) != 0;
    if (!ended) {
        if (const DWORD error = ::GetLastError(); error != ERROR_IO_PENDING) {
            if (IsGoneError(error))
                p.lost.store(true);
            ClearLineError(p.portHandle, error);
            ended = true;
        }
    }
    if (!ended) {
        const HANDLE both[2] = {p.peekPending.hEvent, reinterpret_cast<HANDLE>(stop.Native())};
        DWORD woke = WAIT_TIMEOUT;
        // Not a time-out between frames: a driver that never ends the read
        // when its device goes is asked now and then whether it is still
        // there, so a lost board is still noticed in time.
        while ((woke = ::WaitForMultipleObjects(2, both, FALSE, kGoneCheckMs)) == WAIT_TIMEOUT) {
            DWORD errors = 0;
            COMSTAT queued{};
            if (!::ClearCommError(p.portHandle, &errors, &queued) && IsGoneError(::GetLastError())) {
                p.lost.store(true);
                break;
            }
        }
        if (woke != WAIT_OBJECT_0)
            ::CancelIoEx(p.portHandle, &p.peekPending);
        // Ended or cancelled, the read is over before its record goes; a byte
        // that came as it was cancelled is kept all the same.
        if (!::GetOverlappedResult(p.portHandle, &p.peekPending, &got, TRUE)) {
            const DWORD error = ::GetLastError();
            if (IsGoneError(error))
                p.lost.store(true);
            ClearLineError(p.portHandle, error);
        }
    }
    CloseEvent(p.peekPending);
    p.peekHave = got == 1;
    ::SetCommTimeouts(p.portHandle, &frame);
    return !stop.IsRaised();
}

tOpenFailure tCommunicationSerialPort::LastOpenFailure() const
{
    return impl_->openFailure;
}
