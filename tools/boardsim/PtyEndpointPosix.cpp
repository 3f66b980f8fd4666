#include "tools/boardsim/PtyEndpoint.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim {

tPtyEndpoint::~tPtyEndpoint()
{
    Close();
}

bool tPtyEndpoint::Open(std::string& error)
{
    Close();
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0) {
        error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128] = {};
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot unlock the pseudo-terminal: ") + std::strerror(errno);
        Close();
        return false;
    }
    path_ = name;

    // Raw line at the board's speed before any host comes, so nothing a host
    // sends is echoed back or cooked. Closing our slave handle again is what
    // lets PeerPresent see when a host opens and closes the line.
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        Close();
        return false;
    }
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B230400);
        cfsetospeed(&tio, B230400);
        tcsetattr(slave, TCSANOW, &tio);
    }
    close(slave);

    int fds[2];
    if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot create a pipe: ") + std::strerror(errno);
        Close();
        return false;
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    peerWasPresent_ = false;
    return true;
}

void tPtyEndpoint::Close()
{
    for (int* fd : {&master_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    path_.clear();
}

void tPtyEndpoint::Wait(uint32_t ms)
{
    if (master_ < 0)
        return;
    pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {master_, POLLIN, 0}};
    // Without a host the master reports a hang-up at once; then wait on the wake pipe alone.
    const nfds_t count = PeerPresent() ? 2 : 1;
    if (poll(fds, count, static_cast<int>(ms)) > 0 && (fds[0].revents & POLLIN)) {
        uint8_t drain[64];
        while (read(wakeRead_, drain, sizeof drain) > 0) {
        }
    }
}

size_t tPtyEndpoint::Read(uint8_t* data, size_t capacity)
{
    if (master_ < 0 || !data || capacity == 0)
        return 0;
    const ssize_t n = read(master_, data, capacity);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

size_t tPtyEndpoint::Write(const uint8_t* data, size_t count)
{
    if (master_ < 0 || !data || count == 0)
        return 0;
    const ssize_t n = write(master_, data, count);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

bool tPtyEndpoint::PeerPresent()
{
    if (master_ < 0)
        return false;
    pollfd fd{master_, POLLIN, 0};
    const bool present = poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0;
    if (present && !peerWasPresent_)
        tcflush(master_, TCOFLUSH); // drop what the previous host left unread
    peerWasPresent_ = present;
    return present;
}

void tPtyEndpoint::Wake()
{
    if (wakeWrite_ >= 0) {
        const uint8_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeWrite_, &one, 1);
    }
}

} // namespace boardsim
