/*
 * Wraps the POSIX calls that open a tty for one holder, set its speed and frame through termios,
 * drive its modem lines and poll it. OpenExclusiveAt is the single path that opens: it checks that
 * the descriptor is a tty, takes an advisory lock, sets TIOCEXCL, and only then reads and
 * optionally rewrites the settings. CloseExclusive undoes those claims. ApplyLineConfig starts
 * from raw mode on each call and reads the result back. Check and IsGoneError let callers tell a
 * quiet line from one whose device went away.
 */
#include "link/TtyPosix.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tty {
namespace {

// A rate not in the table, such as 250000, returns false and leaves speed untouched, so
// ApplyLineConfig refuses it rather than rounding it. Rates above 230400 are listed only where
// B460800 is defined.
bool SpeedFor(uint32_t rate, speed_t* speed)
{
    struct Entry {
        uint32_t rate;
        speed_t speed;
    };
    static const Entry table[] = {
        {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
        {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
        {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
#endif
    };
    for (const Entry& e : table) {
        if (e.rate == rate) {
            *speed = e.speed;
            return true;
        }
    }
    return false;
}

// Any DataBits, Parity or StopBits value outside the handled cases returns false. Parity 3 and 4
// exist only where CMSPAR is defined and are refused elsewhere.
bool SetFrame(termios& t, const _UART_CONFIG& config)
{
    tcflag_t size;
    switch (config.DataBits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return false;
    }
    // CSIZE is cleared first, since OR-ing CS7 onto an earlier CS8 would still read as CS8.
    t.c_cflag = (t.c_cflag & ~CSIZE) | size;

    // Cleared before the switch so that going from odd to even parity drops PARODD.
    t.c_cflag &= ~(PARENB | PARODD);
#ifdef CMSPAR
    t.c_cflag &= ~CMSPAR;
#endif
    switch (config.Parity) {
    case 0:
        break;
    case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
    case 2:
        t.c_cflag |= PARENB;
        break;
#ifdef CMSPAR
    case 3:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
#endif
    default:
        return false;
    }
    if (config.Parity != 0)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~INPCK;

    // One and a half stop bits exist only with 5-bit characters, where
    // UARTs give them for the "two stop bits" setting.
    switch (config.StopBits) {
    case 0:
        t.c_cflag &= ~CSTOPB;
        break;
    case 1:
        if (config.DataBits != 5)
            return false;
        t.c_cflag |= CSTOPB;
        break;
    case 2:
        t.c_cflag |= CSTOPB;
        break;
    default:
        return false;
    }

    // XON/XOFF and RTS/CTS are both turned off, so XON/XOFF bytes reach the caller as data and
    // writes never wait on CTS.
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
#ifdef CRTSCTS
    t.c_cflag &= ~CRTSCTS;
#endif
    return true;
}

// CLOCAL ignores the modem control lines and CREAD enables the receiver. VMIN and VTIME of 0 make
// read return at once with whatever is buffered, even nothing.
void MakeRaw(termios& t)
{
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

} // namespace

int OpenExclusive(const std::string& path, bool makeRaw, int* error)
{
    return OpenExclusiveAt(AT_FDCWD, path, makeRaw, error);
}

// failure refers to the caller's int or to a local one, so every path writes it without null
// checks; it stays 0 on success.
int OpenExclusiveAt(int folderFd, const std::string& name, bool makeRaw, int* error)
{
    int ignored = 0;
    int& failure = error ? *error : ignored;
    failure = 0;
    int fd = ::openat(folderFd, name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = errno;
        return -1;
    }
    termios t{};
    bool ok = isatty(fd);
    if (!ok)
        failure = ENOTTY;
    if (ok && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        failure = errno;
        ok = false;
    }
    if (ok && (::ioctl(fd, TIOCEXCL) != 0 || tcgetattr(fd, &t) != 0)) {
        failure = errno;
        ok = false;
    }
    if (!ok) {
        ::close(fd);
        return -1;
    }
    if (makeRaw) {
        MakeRaw(t);
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            failure = errno;
            // TIOCEXCL is set by now, so CloseExclusive clears it before closing.
            CloseExclusive(fd);
            return -1;
        }
    }
    return fd;
}

void CloseExclusive(int fd)
{
    if (fd < 0)
        return;
    ::ioctl(fd, TIOCNXCL);
    ::close(fd); // also drops the lock
}

// CannotRead covers fd < 0 as well as a failed tcgetattr. Only the output speed and the character
// size are compared on read-back. For example, a driver that keeps 9600 when 115200 was asked
// yields Refused.
LineResult ApplyLineConfig(int fd, const _UART_CONFIG& config)
{
    termios t{};
    if (fd < 0 || tcgetattr(fd, &t) != 0)
        return LineResult::CannotRead;
    MakeRaw(t);
    speed_t speed;
    if (!SpeedFor(config.BaudRate, &speed) || !SetFrame(t, config))
        return LineResult::Refused;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return LineResult::Refused;
    if (tcsetattr(fd, TCSANOW, &t) != 0)
        return LineResult::Refused;
    // tcsetattr succeeds when any part was taken; read back what counts.
    termios now{};
    if (tcgetattr(fd, &now) != 0 || cfgetospeed(&now) != speed ||
        (now.c_cflag & CSIZE) != (t.c_cflag & CSIZE))
        return LineResult::Refused;
    return LineResult::Applied;
}

// line is a TIOCM_ bit mask such as TIOCM_DTR; TIOCMBIS sets those bits and TIOCMBIC clears them.
void SetModemLine(int fd, int line, bool on)
{
    if (fd < 0)
        return;
    // ENOTTY on a pseudo-terminal: there are no lines to drive.
    ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

// A signal restarts poll with the full timeoutMs. A negative fd or a poll failure reports hungUp,
// so callers treat the port as gone rather than idle.
Readiness Check(int fd, short events, int timeoutMs)
{
    Readiness r;
    if (fd < 0) {
        r.hungUp = true;
        return r;
    }
    pollfd p{fd, events, 0};
    int n;
    do {
        n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        r.hungUp = true;
        return r;
    }
    r.readable = (p.revents & POLLIN) != 0;
    r.writable = (p.revents & POLLOUT) != 0;
    r.hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    return r;
}

bool IsGoneError(int error)
{
    // Only these three count as gone; EAGAIN or EINTR do not.
    return error == EIO || error == ENXIO || error == ENODEV;
}

} // namespace tty
