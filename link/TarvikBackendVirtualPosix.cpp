#include "link/CommunicationObject.h"
#include "link/TarvikBackend.h"
#include "link/TtyPosix.h"
#include "link/VirtualAdapters.h"
#include "sys/Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Virtual adapters: each entry of the adapters folder is an adapter whose
// serial number is the entry's name and which is a symlink to a tty (the
// board emulator registers one). The UART runs on that tty.
namespace tarvik {
namespace {

constexpr uint16_t kMaxReceive = 10240;
// GPIO lines of the adapter wired to the board's reset and boot inputs.
constexpr uint8_t kGpioDtr = 0x04;
constexpr uint8_t kGpioRts = 0x08;

bool IsSerialNumber(const std::string& name)
{
    if (name.empty() || name[0] == '.' || name.size() >= kSerialNumberSize)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

// Says once per process and subject why something in the adapters folder was
// passed over: the user would otherwise see a board silently missing.
void WarnOnce(const std::string& subject, const std::string& why)
{
    static std::mutex lock;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> g(lock);
    if (said.insert(subject).second)
        std::cerr << "melodeck: ignoring " << subject << ": " << why << "\n";
}

// A folder of this user's that nobody else can write into, opened without
// following a symlink in its place: -1 (and said why) otherwise.
int OpenPrivateFolder(int at, const std::string& name, const std::string& subject)
{
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            WarnOnce(subject, "it is not a folder");
        return -1;
    }
    struct stat own {};
    if (::fstat(fd, &own) != 0 || own.st_uid != ::geteuid() || (own.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        WarnOnce(subject, "it is not private to this user");
        ::close(fd);
        return -1;
    }
    return fd;
}

// The adapters folder, checked, and from the fallback in the shared /tmp its
// parent too: another user who made /tmp/melodeck-<uid> first could swap the
// folder under it. The folder is opened relative to the checked parent.
int OpenAdaptersFolder()
{
    const std::string folder = virtual_adapters::Directory();
    const std::string parent = virtual_adapters::PrivateParent();
    const std::string subject = "the adapters folder " + folder;
    if (parent.empty() || folder.size() <= parent.size() + 1 || folder.compare(0, parent.size(), parent) != 0)
        return OpenPrivateFolder(AT_FDCWD, folder, subject);
    const int parentFd = OpenPrivateFolder(AT_FDCWD, parent, "the adapters folder's parent " + parent);
    if (parentFd < 0)
        return -1;
    const std::string leaf = folder.substr(parent == "/" ? 1 : parent.size() + 1);
    const int fd = OpenPrivateFolder(parentFd, leaf, subject);
    ::close(parentFd);
    return fd;
}

// Adapters in name order; entries whose link leads nowhere are stale and skipped.
// The folder may sit in the shared /tmp: only a folder of this user's that
// nobody else can write into is read, and only entries this user made, so no
// other local user can plant an adapter that the program connects to. Every
// entry is looked at relative to the checked folder's descriptor.
std::vector<std::string> ListAdapters(int folderFd)
{
    std::vector<std::string> names;
    if (folderFd < 0)
        return names;
    // readdir takes its descriptor for its own.
    const int listFd = ::dup(folderFd);
    DIR* dir = listFd < 0 ? nullptr : ::fdopendir(listFd);
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return names;
    }
    const std::string folder = virtual_adapters::Directory();
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsSerialNumber(name))
            continue;
        struct stat link {};
        if (::fstatat(folderFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (link.st_uid != ::geteuid()) {
            WarnOnce("adapter " + folder + "/" + name, "it was not made by this user");
            continue;
        }
        struct stat target {};
        if (::fstatat(folderFd, name.c_str(), &target, 0) == 0 && S_ISCHR(target.st_mode))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The adapters of the checked folder, the descriptor closed again.
std::vector<std::string> ListAdapters()
{
    const int fd = OpenAdaptersFolder();
    std::vector<std::string> names = ListAdapters(fd);
    if (fd >= 0)
        ::close(fd);
    return names;
}

class tVirtualTarvikBackend : public iTarvikBackend {
public:
    ~tVirtualTarvikBackend() override { Disconnect(); }

    uint32_t GetConnectedTarvikDeviceNum() override { return static_cast<uint32_t>(ListAdapters().size()); }

    uint8_t GetTarvikSerialNumber(uint32_t index, char* buffer) override
    {
        const std::vector<std::string> names = ListAdapters();
        if (index >= names.size())
            return kNoDevice;
        std::memcpy(buffer, names[index].c_str(), names[index].size() + 1);
        return kOk;
    }

    uint8_t Connect(uint32_t index) override
    {
        Disconnect();
        const int folderFd = OpenAdaptersFolder();
        const std::vector<std::string> names = ListAdapters(folderFd);
        if (index >= names.size()) {
            if (folderFd >= 0)
                ::close(folderFd);
            return kNoDevice;
        }
        // The entry is the symlink to the tty: it is followed, but only from
        // the folder that was checked.
        int fd = tty::OpenExclusiveAt(folderFd, names[index], true);
        if (fd < 0) {
            ::close(folderFd);
            return kFailed;
        }
        std::scoped_lock g(readLock_, writeLock_);
        fd_.store(fd);
        folderFd_ = folderFd;
        name_ = names[index];
        inReset_ = false;
        lost_ = false;
        pending_.clear();
        return kOk;
    }

    // An adapter whose line hung up (the board's end is gone) is no longer connected.
    int Connected() override { return (fd_.load() >= 0 && !lost_.load()) || inReset_.load() ? 1 : 0; }

    uint8_t Disconnect() override
    {
        std::scoped_lock g(readLock_, writeLock_);
        const int fd = fd_.exchange(-1);
        const bool wasInReset = inReset_.exchange(false);
        lost_ = false;
        if (folderFd_ >= 0)
            ::close(folderFd_);
        folderFd_ = -1;
        name_.clear();
        pending_.clear();
        if (fd < 0)
            return wasInReset ? kOk : kNotConnected;
        tty::CloseExclusive(fd);
        return kOk;
    }

    uint8_t SetUARTConfig(const UartConfigBytes& bytes) override
    {
        _UART_CONFIG config;
        std::memcpy(&config, bytes.data(), sizeof config);
        switch (tty::ApplyLineConfig(fd_.load(), config)) {
        case tty::LineResult::Applied:
            return kOk;
        case tty::LineResult::CannotRead:
            return kNotConnected;
        case tty::LineResult::Refused:
            return kFailed;
        }
        return kFailed;
    }

    void SetUARTTimeouts(uint32_t readTimeout, uint32_t writeTimeout) override
    {
        readTimeout_.store(readTimeout);
        writeTimeout_.store(writeTimeout);
    }

    uint8_t EnableUART() override { return Connected() ? kOk : kNotConnected; }

    bool WaitForBytes(sys::StopSignal& stop) override
    {
        if (stop.IsRaised())
            return false;
        {
            std::lock_guard<std::mutex> g(readLock_);
            if (!pending_.empty())
                return true;
        }
        const int fd = fd_.load();
        if (fd < 0 || stop.Native() < 0)
            return true;
        pollfd fds[2] = {{fd, POLLIN, 0}, {static_cast<int>(stop.Native()), POLLIN, 0}};
        while (poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        return !stop.IsRaised();
    }

    // Waits up to the read time-out for count bytes, in poll() rather than in
    // naps, so it returns as soon as they are in. Bytes that came without
    // their fellows stay in pending_ for the next call: nothing is lost.
    uint8_t UARTRead(uint8_t* buffer, uint32_t count, uint16_t* received) override
    {
        *received = 0;
        if (count > 0xFFFF)
            return kBadArgument;
        std::lock_guard<std::mutex> g(readLock_);
        const int fd = fd_.load();
        if (fd < 0)
            return kNotConnected;
        const uint32_t start = sys::TickCount();
        const uint32_t timeout = readTimeout_.load();
        for (;;) {
            bool readableYetEmpty = false;
            while (pending_.size() < count) {
                const tty::Readiness r = tty::Check(fd, POLLIN, 0);
                if (!r.readable && !r.hungUp)
                    break;
                // All there is, not only what this read asked for: a burst
                // of frames then costs one read() rather than two a frame.
                uint8_t chunk[4096];
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n > 0) {
                    pending_.insert(pending_.end(), chunk, chunk + n);
                    if (static_cast<size_t>(n) < sizeof chunk)
                        break; // all there was
                    continue;
                }
                if (r.hungUp || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    if (r.hungUp || tty::IsGoneError(errno))
                        lost_ = true;
                    return kIoError;
                }
                readableYetEmpty = true;
                break;
            }
            if (pending_.size() >= count) {
                std::copy(pending_.begin(), pending_.begin() + count, buffer);
                pending_.erase(pending_.begin(), pending_.begin() + count);
                *received = static_cast<uint16_t>(count);
                return kOk;
            }
            const uint32_t elapsed = sys::TickCount() - start;
            if (elapsed >= timeout)
                return kTimeout;
            // Said readable, yet nothing came: waiting for readable again
            // would return at once and make a real-time reader spin.
            if (readableYetEmpty) {
                sys::Sleep(1);
                continue;
            }
            sys::WaitFor(timeout - elapsed, [fd](uint32_t ms) {
                const tty::Readiness r = tty::Check(fd, POLLIN, static_cast<int>(ms));
                return r.readable || r.hungUp;
            });
        }
    }

    // Waits up to the write time-out; *written tells how far it got.
    uint8_t UARTWrite(const uint8_t* data, uint32_t count, uint32_t* written) override
    {
        *written = 0;
        std::lock_guard<std::mutex> g(writeLock_);
        const int fd = fd_.load();
        if (fd < 0)
            return kNotConnected;
        const uint32_t start = sys::TickCount();
        const uint32_t timeout = writeTimeout_.load();
        while (*written < count) {
            const ssize_t n = ::write(fd, data + *written, count - *written);
            if (n > 0) {
                *written += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                if (tty::IsGoneError(errno))
                    lost_ = true;
                return kIoError;
            }
            if (sys::TickCount() - start >= timeout)
                return kTimeout;
            sys::Sleep(1);
        }
        return kOk;
    }

    uint16_t GetMaxReceiveBufferLength() override { return kMaxReceive; }

    uint8_t PurgeFIFO(uint8_t, uint8_t) override { return Discard(); }
    uint8_t FlushBuffers() override { return Discard(); }

    // A low level drives the line: the board's reset input is active low.
    // A pseudo-terminal carries no modem lines, so the reset line also
    // reaches the board as the line itself: closed while reset is held and
    // opened again on release, which a board behind the line takes as a
    // restart. Without it a board left streaming would never be reset.
    uint8_t SetGPIOValues(uint8_t values, uint8_t mask) override
    {
        std::scoped_lock g(readLock_, writeLock_);
        const bool resetHeld = (mask & kGpioDtr) && (values & kGpioDtr) == 0;
        const bool resetReleased = (mask & kGpioDtr) && (values & kGpioDtr) != 0;
        if (inReset_ && resetReleased) {
            const int fd = tty::OpenExclusiveAt(folderFd_, name_, true);
            if (fd < 0) {
                // The board went away during the reset: the adapter is closed,
                // not left "in reset" for good.
                inReset_ = false;
                return kIoError;
            }
            fd_.store(fd);
            inReset_ = false;
            lost_ = false;
        }
        const int fd = fd_.load();
        if (fd < 0)
            return inReset_ ? kOk : kNotConnected;
        if (mask & kGpioDtr)
            tty::SetModemLine(fd, TIOCM_DTR, resetHeld);
        if (mask & kGpioRts)
            tty::SetModemLine(fd, TIOCM_RTS, (values & kGpioRts) == 0);
        if (resetHeld) {
            fd_.store(-1);
            tty::CloseExclusive(fd);
            pending_.clear();
            inReset_ = true;
        }
        return kOk;
    }

    uint8_t SetPinConfig(const PinConfigBytes&) override { return Connected() ? kOk : kNotConnected; }

private:
    uint8_t Discard()
    {
        std::lock_guard<std::mutex> g(readLock_);
        const int fd = fd_.load();
        if (fd < 0)
            return kNotConnected;
        tcflush(fd, TCIOFLUSH);
        pending_.clear();
        return kOk;
    }

    std::atomic<int> fd_{-1};
    std::atomic<uint32_t> readTimeout_{1000};
    std::atomic<uint32_t> writeTimeout_{1000};
    std::mutex readLock_;  // the reading side and pending_
    std::mutex writeLock_; // the writing side
    std::vector<uint8_t> pending_;
    int folderFd_ = -1;                // the checked folder and the open adapter's
    std::string name_;                 // entry in it, to reopen the line after a reset
    std::atomic<bool> inReset_{false}; // the line is closed while the reset is held
    std::atomic<bool> lost_{false};    // the line hung up: the board's end is gone
};

} // namespace

std::unique_ptr<iTarvikBackend> CreatePlatformBackend()
{
    return std::make_unique<tVirtualTarvikBackend>();
}

} // namespace tarvik
