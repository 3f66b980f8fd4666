/*
 * Console input for the emulator: stdin either in raw mode (no line buffering or echo, reads that
 * return at once) or as a pipe. Stop signals set a flag and write a byte to a non-blocking
 * self-pipe, which WaitInput polls beside stdin so a signal ends the wait. The pipe exists only
 * once CatchStopSignals has run.
 */
#include "tools/boardsim/Terminal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace boardsim {
namespace {

static_assert(sizeof(termios) <= 128, "saved terminal settings do not fit");

volatile std::sig_atomic_t stopRequested = 0;
int signalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    // Only a sig_atomic_t store and a write() happen here, both allowed in a signal handler.
    stopRequested = 1;
    if (signalPipe[1] >= 0) {
        const char one = 1;
        [[maybe_unused]] const ssize_t n = write(signalPipe[1], &one, 1);
    }
}

} // namespace

tConsole::tConsole()
{
    std::memset(saved_, 0, sizeof saved_);
}

tConsole::~tConsole()
{
    LeaveRawMode();
}

bool tConsole::InputIsTerminal() const
{
    return isatty(STDIN_FILENO) == 1;
}

bool tConsole::EnterRawMode()
{
    termios tio{};
    if (tcgetattr(STDIN_FILENO, &tio) != 0)
        return false;
    std::memcpy(saved_, &tio, sizeof tio);
    tio.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // VMIN 0 and VTIME 0 make read return at once, with 0 when nothing is typed, which ReadInput
    // turns into -1.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &tio) != 0)
        return false;
    raw_ = true;
    return true;
}

void tConsole::LeaveRawMode()
{
    if (!raw_)
        return;
    termios tio{};
    std::memcpy(&tio, saved_, sizeof tio);
    tcsetattr(STDIN_FILENO, TCSANOW, &tio);
    raw_ = false;
}

void tConsole::CatchStopSignals()
{
    if (signalPipe[0] < 0 && pipe2(signalPipe, O_NONBLOCK | O_CLOEXEC) != 0)
        signalPipe[0] = signalPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    // Ignoring SIGPIPE makes writes to a closed pipe or terminal fail with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

bool tConsole::StopRequested()
{
    return stopRequested != 0;
}

bool tConsole::WaitInput(uint32_t ms, bool watchInput)
{
    pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const int ready = poll(fds, watchInput ? 2 : 1, static_cast<int>(ms));
    // POLLHUP counts as ready so a closed pipe leads ReadInput to its end-of-input 0.
    return ready > 0 && watchInput && (fds[1].revents & (POLLIN | POLLHUP)) != 0;
}

ssize_t tConsole::ReadInput(char* data, size_t capacity)
{
    const ssize_t n = read(STDIN_FILENO, data, capacity);
    if (n < 0)
        return (errno == EAGAIN || errno == EINTR) ? -1 : 0;
    // A terminal in raw mode with VMIN 0 reads 0 when nothing is typed.
    if (n == 0 && raw_)
        return -1;
    return n;
}

} // namespace boardsim
