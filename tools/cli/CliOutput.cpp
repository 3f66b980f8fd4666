/*
 * Formats the lines of play --print and writes them to stdout behind one process-wide mutex, each
 * line stamped from the monotonic clock and flushed at once. tPrintingObserver turns each observer
 * callback into one such line: live messages, volume and tempo are stamped when printed, stream
 * clicks at their due time.
 */
#include "tools/cli/CliOutput.h"

#include "tools/cli/CliPlatform.h"

#include <cstdio>
#include <mutex>

namespace cli {

namespace {

constexpr uint8_t kProgramChange = 0xC0;

// A function-local static, so the mutex exists before the first PrintLine whatever the order of
// static initialisation.
std::mutex& OutputLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

// The status is in the low byte: 0x00403C90 gives "msg 90 3C 40", while the program change 0x05C0
// gives "msg C0 05", without a second data byte.
std::string ShortMessageLine(const char* what, uint32_t message)
{
    const unsigned status = message & 0xFF;
    const unsigned data1 = (message >> 8) & 0xFF;
    const unsigned data2 = (message >> 16) & 0xFF;
    char text[48];
    if ((status & 0xF0) == kProgramChange)
        std::snprintf(text, sizeof text, "%s %02X %02X", what, status, data1);
    else
        std::snprintf(text, sizeof text, "%s %02X %02X %02X", what, status, data1, data2);
    return text;
}

std::string VolumeLine(uint32_t volume)
{
    char text[32];
    std::snprintf(text, sizeof text, "volume %04X %04X", unsigned(volume & 0xFFFF), unsigned(volume >> 16));
    return text;
}

std::string TempoLine(uint32_t microsecondsPerQuarter)
{
    return "tempo " + std::to_string(microsecondsPerQuarter);
}

void PrintLine(const std::string& text)
{
    std::lock_guard<std::mutex> g(OutputLock());
    std::printf("%s %s\n", MonotonicStamp().c_str(), text.c_str());
    std::fflush(stdout);
}

void PrintLineAt(const std::string& text, int64_t monotonicUs)
{
    std::lock_guard<std::mutex> g(OutputLock());
    std::printf("%s %s\n", MonotonicStampAt(monotonicUs).c_str(), text.c_str());
    std::fflush(stdout);
}

void tPrintingObserver::OnShortMessage(uint32_t message)
{
    PrintLine(ShortMessageLine("msg", message));
}

void tPrintingObserver::OnStreamEvent(uint32_t message, int64_t dueUs)
{
    PrintLineAt(ShortMessageLine("click", message), dueUs);
}

void tPrintingObserver::OnVolume(uint32_t volume)
{
    PrintLine(VolumeLine(volume));
}

void tPrintingObserver::OnTempo(uint32_t microsecondsPerQuarter)
{
    PrintLine(TempoLine(microsecondsPerQuarter));
}

} // namespace cli
