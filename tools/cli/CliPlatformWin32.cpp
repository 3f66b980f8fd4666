/*
 * Windows side of the tool's platform layer. A console control handler sets an atomic flag and a
 * manual-reset event that WaitForStop blocks on. Stamps come from the performance counter, and
 * arguments are rebuilt from the wide command line as UTF-8.
 */
#include "tools/cli/CliPlatform.h"

#include "sys/Text.h"

#include <windows.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>

namespace cli {

namespace {

std::atomic<bool> stopRequested{false};
// Set with the flag, so a waiter wakes at once.
HANDLE stopEvent = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD)
{
    stopRequested = true;
    if (stopEvent)
        SetEvent(stopEvent);
    return TRUE;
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
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    // Goes through double so that now × 1000000 cannot overflow: a frequency of 10000000 and a
    // count of 25000000 give 2500000 µs, printed as 2.500000.
    const long long us = static_cast<long long>(now.QuadPart * 1000000.0 / frequency.QuadPart);
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld", us / 1000000, us % 1000000);
    return text;
}

void CatchStopSignals()
{
    if (!stopEvent)
        stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

bool StopRequested()
{
    return stopRequested.load();
}

bool WaitForStop(uint32_t ms)
{
    if (stopRequested.load())
        return true;
    if (stopEvent)
        WaitForSingleObject(stopEvent, ms >= INFINITE ? INFINITE - 1 : ms);
    else
        Sleep(ms < 100 ? ms : 100);
    return stopRequested.load();
}

// COM ports are listed by the enumeration itself.
bool IsTerminalDevice(const std::string&)
{
    return false;
}

// The narrow argv holds the ANSI code page, which cannot hold every name:
// the wide command line can.
std::vector<std::string> Arguments(int argc, char** argv)
{
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i)
            args.push_back(text::ShownUtf8(wide[i]));
        LocalFree(wide);
        return args;
    }
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    return args;
}

std::filesystem::path PathArgument(const std::string& argument)
{
    return text::PathFromUtf8(argument);
}

} // namespace cli
