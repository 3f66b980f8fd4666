#include "tools/cli/CliPlatform.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace cli {

namespace {

std::atomic<bool> stopRequested{false};

BOOL WINAPI OnConsoleEvent(DWORD)
{
    stopRequested = true;
    return TRUE;
}

} // namespace

std::string MonotonicStamp()
{
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    const long long us = static_cast<long long>(now.QuadPart * 1000000.0 / frequency.QuadPart);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld", us / 1000000, us % 1000000);
    return text;
}

void CatchStopSignals()
{
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

bool StopRequested()
{
    return stopRequested.load();
}

// COM ports are listed by the enumeration itself.
bool IsTerminalDevice(const std::string&)
{
    return false;
}

} // namespace cli
