#include "tools/cli/CliPlatform.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <ctime>

namespace cli {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void OnStopSignal(int)
{
    stopRequested = 1;
}

} // namespace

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
