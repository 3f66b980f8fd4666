#include "link/SerialPort.h"

#include "link/SerialPortList.h"
#include "link/TtyPosix.h"
#include "sys/Clock.h"
#include "sys/Text.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr uint16_t kMaxBufferLength = 10240;

} // namespace

struct tCommunicationSerialPort::Impl {
    std::string path; // empty: derived from Open's port number
    int fd = -1;
    std::atomic<uint32_t> readTimeout{0};
    std::atomic<uint32_t> writeTimeout{0};
    // Set by either side when the device went away; IsOpen then says closed.
    std::atomic<bool> lost{false};
    tOpenFailure openFailure = tOpenFailure::None;

    // Read side (the receiving thread). Bytes read beyond what a Read asked
    // for wait in readAhead for the next one: a burst of frames then costs
    // one read() instead of one per header and body.
    uint32_t bytesGathered = 0;
    std::vector<uint8_t> readAhead;
    size_t readAheadHead = 0;

    void DropReadAhead()
    {
        readAhead.clear();
        readAheadHead = 0;
    }
    void TakeReadAhead(uint8_t* data, uint32_t count)
    {
        const size_t n = std::min<size_t>(count - bytesGathered, readAhead.size() - readAheadHead);
        if (n == 0)
            return; // an empty vector may have no storage to copy from
        std::memcpy(data + bytesGathered, readAhead.data() + readAheadHead, n);
        bytesGathered += static_cast<uint32_t>(n);
        readAheadHead += n;
        if (readAheadHead == readAhead.size())
            DropReadAhead();
    }

    // Write side (the requesting thread). The unsent rest of a write that
    // timed out is kept here, so the caller's buffer need not outlive the call.
    bool writePending = false;
    std::vector<uint8_t> writeRest;
    uint32_t writeTotal = 0;
    uint64_t writeGeneration = 0;
    // Purge runs on the receiving thread; it drops an outstanding write by
    // moving this on, and the writer notices on its next call.
    std::atomic<uint64_t> purgeGeneration{0};
};

tCommunicationSerialPort::tCommunicationSerialPort() : impl_(std::make_unique<Impl>()) {}

tCommunicationSerialPort::tCommunicationSerialPort(const std::wstring& deviceName)
    : impl_(std::make_unique<Impl>())
{
    impl_->path = text::Utf8(deviceName);
}

tCommunicationSerialPort::~tCommunicationSerialPort()
{
    tStatus fresh;
    Close(fresh);
}

bool tCommunicationSerialPort::IsDeviceName(const std::wstring& name)
{
    return !name.empty() && name[0] == L'/';
}

void tCommunicationSerialPort::Open(uint32_t port, tStatus& status)
{
    if (status.HasError())
        return;
    Impl& p = *impl_;
    if (p.fd >= 0) {
        tStatus ignored;
        Close(ignored);
    }
    p.bytesGathered = 0;
    p.DropReadAhead();
    p.writePending = false;
    p.writeRest.clear();
    std::string path = p.path;
    if (path.empty() && port >= 1)
        path = "/dev/ttyS" + std::to_string(port - 1);
    p.lost.store(false);
    p.openFailure = tOpenFailure::None;
    int error = 0;
    p.fd = path.empty() ? -1 : tty::OpenExclusive(path, true, &error);
    if (p.fd < 0) {
        status.SetCode(status::kNotOpen);
        if (error == EACCES || error == EPERM)
            p.openFailure = tOpenFailure::NoAccess;
        else if (error == EBUSY || error == EWOULDBLOCK)
            p.openFailure = tOpenFailure::InUse;
    }
}

void tCommunicationSerialPort::Close(tStatus& status)
{
    if (status.HasError())
        return;
    Impl& p = *impl_;
    tty::CloseExclusive(p.fd);
    p.fd = -1;
    p.lost.store(false);
    p.bytesGathered = 0;
    p.DropReadAhead();
    p.writePending = false;
    p.writeRest.clear();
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
    if (p.fd < 0) {
        status.SetCode(status::kWriteFailed);
        return;
    }
    if (p.writePending && p.writeGeneration != p.purgeGeneration.load()) {
        p.writePending = false;
        p.writeRest.clear();
    }

    if (!p.writePending) {
        ssize_t n = ::write(p.fd, data, count);
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            if (tty::IsGoneError(errno))
                p.lost.store(true);
            status.SetCode(status::kWriteFailed);
            return;
        }
        const uint32_t sent = n > 0 ? static_cast<uint32_t>(n) : 0;
        if (sent == count) {
            *written = count;
            return;
        }
        p.writePending = true;
        p.writeRest.assign(data + sent, data + count);
        p.writeTotal = count;
        p.writeGeneration = p.purgeGeneration.load();
    }

    // Wait for room, at most the write time-out, and go on with the same write.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(p.writeTimeout.load());
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const tty::Readiness r = tty::Check(p.fd, POLLOUT, left > 0 ? static_cast<int>(left) : 0);
        if (r.writable || r.hungUp) {
            ssize_t n = ::write(p.fd, p.writeRest.data(), p.writeRest.size());
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                if (tty::IsGoneError(errno))
                    p.lost.store(true);
                p.writePending = false;
                p.writeRest.clear();
                status.SetCode(status::kWriteFailed);
                return;
            }
            if (n > 0)
                p.writeRest.erase(p.writeRest.begin(), p.writeRest.begin() + n);
            if (p.writeRest.empty()) {
                p.writePending = false;
                *written = p.writeTotal;
                return;
            }
        }
        if (left <= 0) {
            status.SetCode(status::kPending);
            return;
        }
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
    if (p.fd < 0) {
        status.SetCode(status::kReadFailed);
        return;
    }
    // A caller that changed count midway starts over rather than overrun.
    if (p.bytesGathered > count)
        p.bytesGathered = 0;

    // Waits for the bytes, up to the read time-out, rather than making the
    // caller ask again and again: what has come stays gathered either way.
    p.TakeReadAhead(data, count);
    const uint32_t timeout = p.readTimeout.load();
    const uint32_t start = sys::TickCount();
    uint8_t chunk[4096];
    while (p.bytesGathered < count) {
        const uint32_t elapsed = sys::TickCount() - start;
        const uint32_t left = elapsed < timeout ? timeout - elapsed : 0;
        tty::Readiness r;
        const bool ready = sys::WaitFor(left, [&](uint32_t ms) {
            r = tty::Check(p.fd, POLLIN, static_cast<int>(ms));
            return r.readable || r.hungUp;
        });
        if (!ready)
            break;
        const ssize_t n = ::read(p.fd, chunk, sizeof chunk);
        if (n > 0) {
            p.readAhead.insert(p.readAhead.end(), chunk, chunk + n);
            p.TakeReadAhead(data, count);
        } else if (r.hungUp || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // With VMIN = VTIME = 0 an empty read looks like end-of-file;
            // only the hang-up poll reported tells a dead peer apart.
            if (r.hungUp || tty::IsGoneError(errno))
                p.lost.store(true);
            p.bytesGathered = 0;
            p.DropReadAhead();
            status.SetCode(status::kReadFailed);
            return;
        } else if (left == 0) {
            break;
        } else {
            // Said readable, yet nothing came: asking again at once would
            // make a real-time reader spin on such a device.
            sys::Sleep(1);
        }
    }
    if (p.bytesGathered >= count) {
        *received = static_cast<uint16_t>(count);
        p.bytesGathered = 0;
        return;
    }
    status.SetCode(status::kPending);
}

bool tCommunicationSerialPort::WaitForBytes(sys::StopSignal& stop)
{
    Impl& p = *impl_;
    if (stop.IsRaised())
        return false;
    // Bytes already gathered, or no device to wait on: Read tells.
    if (p.readAhead.size() > p.readAheadHead || p.fd < 0 || stop.Native() < 0)
        return true;
    pollfd fds[2] = {{p.fd, POLLIN, 0}, {static_cast<int>(stop.Native()), POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return !stop.IsRaised();
}

void tCommunicationSerialPort::Purge(tStatus&)
{
    Impl& p = *impl_;
    if (p.fd >= 0)
        tcflush(p.fd, TCIOFLUSH);
    p.bytesGathered = 0;
    p.DropReadAhead();
    p.purgeGeneration.fetch_add(1);
}

void tCommunicationSerialPort::SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status)
{
    if (status.HasError())
        return;
    Impl& p = *impl_;
    termios t{};
    if (p.fd < 0 || tcgetattr(p.fd, &t) != 0) {
        status.SetCode(status::kLineConfig);
        return;
    }
    // A read waits up to the read time-out (milliseconds) for its bytes.
    p.readTimeout.store(readTimeout);
    p.writeTimeout.store(writeTimeout);
}

void tCommunicationSerialPort::SetLineConfig(_UART_CONFIG config, tStatus& status)
{
    if (status.HasError())
        return;
    switch (tty::ApplyLineConfig(impl_->fd, config)) {
    case tty::LineResult::Applied:
        break;
    case tty::LineResult::CannotRead:
        status.SetCode(status::kLineConfig);
        break;
    case tty::LineResult::Refused:
        if (IsStandardRate(config.BaudRate))
            status.SetCode(status::kLineConfig);
        break;
    }
}

int tCommunicationSerialPort::IsOpen(tStatus& status)
{
    if (status.HasError())
        return 0;
    if (impl_->fd >= 0 && !impl_->lost.load())
        return 1;
    status.SetCode(status::kNotOpen);
    return 0;
}

uint16_t tCommunicationSerialPort::GetMaxBufferLength()
{
    return kMaxBufferLength;
}

tOpenFailure tCommunicationSerialPort::LastOpenFailure() const
{
    return impl_->openFailure;
}
