#include "tools/cli/CliPlatform.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace cli {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
// The signal also writes a byte here, so a waiter in poll() wakes at once.
int stopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    stopRequested = 1;
    if (stopPipe[1] >= 0) {
        const int saved = errno;
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(stopPipe[1], &byte, 1);
        errno = saved;
    }
}

} // namespace

std::string MonotonicStampAt(int64_t monotonicUs)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(monotonicUs / 1000000),
                  static_cast<long long>(monotonicUs % 1000000));
    return text;
}

std::string MonotonicStamp()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06ld", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000);
    return text;
}

void CatchStopSignals()
{
    if (stopPipe[0] < 0 && pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        stopPipe[0] = stopPipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested()
{
    return stopRequested != 0;
}

bool WaitForStop(uint32_t ms)
{
    if (stopRequested)
        return true;
    if (stopPipe[0] < 0) {
        usleep(static_cast<useconds_t>(std::min<uint32_t>(ms, 100) * 1000));
        return stopRequested != 0;
    }
    // The signal ends the wait either way: by its byte, or by interrupting it.
    pollfd p{stopPipe[0], POLLIN, 0};
    poll(&p, 1, ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms));
    return stopRequested != 0;
}

bool IsTerminalDevice(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

// File names are bytes here, and the arguments are those bytes as given.
std::filesystem::path PathArgument(const std::string& argument)
{
    return std::filesystem::path(argument);
}

} // namespace cli
