/*
 * Wraps a pseudo-terminal whose non-blocking master side the test drives, while the code under
 * test opens the slave by its path. A second descriptor on the slave, the observer, is used only
 * to count waiting bytes and to read line settings. Send and Receive loop over non-blocking reads
 * and writes, waiting in poll between tries, each within a deadline. When setup fails, master_
 * stays -1, so Ok() is false and every transfer returns at once.
 */
#include "PtyPair.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

PtyPair::PtyPair()
{
    // O_NOCTTY keeps the pty from becoming the test process's controlling terminal.
    int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    char name[128];
    // The slave can be opened only after grantpt and unlockpt; ptsname_r gives its path.
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
        ::close(fd);
        return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    master_ = fd;
    slavePath_ = name;
    // When this open fails, observer_ stays -1, so PendingAtSlave reports 0 and SlaveAttributes
    // returns false.
    observer_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

PtyPair::~PtyPair()
{
    CloseMaster();
    if (observer_ >= 0)
        ::close(observer_);
}

size_t PtyPair::PendingAtSlave() const
{
    int n = 0;
    // FIONREAD on the slave counts bytes the master sent that the slave's reader has not taken
    // yet.
    if (observer_ < 0 || ::ioctl(observer_, FIONREAD, &n) != 0)
        return 0;
    return static_cast<size_t>(n);
}

bool PtyPair::WaitPendingAtSlave(size_t count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (PendingAtSlave() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool PtyPair::SlaveAttributes(struct termios* out) const
{
    return observer_ >= 0 && ::tcgetattr(observer_, out) == 0;
}

bool PtyPair::Send(const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    // One 5 s deadline for the whole buffer, however many partial writes it takes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (done < bytes.size() && master_ >= 0) {
        ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // EAGAIN means the pty buffer is full until the code under test reads; waiting in poll
        // handles that.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
    return done == bytes.size();
}

std::vector<uint8_t> PtyPair::Receive(size_t count, int timeoutMs)
{
    std::vector<uint8_t> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && master_ >= 0) {
        uint8_t buffer[4096];
        // Reads no more than is still wanted, so bytes beyond count stay for the next call; count
        // 1 reads 1.
        const size_t want = std::min(sizeof buffer, count - out.size());
        ssize_t n = ::read(master_, buffer, want);
        if (n > 0) {
            out.insert(out.end(), buffer, buffer + n);
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            break;
        pollfd p{master_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 20)));
    }
    return out;
}

std::vector<uint8_t> PtyPair::ReceiveAvailable()
{
    std::vector<uint8_t> out;
    uint8_t buffer[4096];
    ssize_t n;
    // Ends at the first read returning 0 or -1, which includes EAGAIN once nothing is waiting.
    while (master_ >= 0 && (n = ::read(master_, buffer, sizeof buffer)) > 0)
        out.insert(out.end(), buffer, buffer + n);
    return out;
}

void PtyPair::CloseMaster()
{
    if (master_ >= 0)
        ::close(master_);
    // -1 makes later Send and Receive calls return at once, and keeps the destructor from closing
    // the descriptor again.
    master_ = -1;
}
