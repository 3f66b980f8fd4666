#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What the command-line tool needs from the operating system.
namespace cli {

// Seconds of CLOCK_MONOTONIC (or the platform's steady clock), 6 decimals.
std::string MonotonicStamp();
// The same for a time in microseconds of that clock (std::chrono::steady_clock's).
std::string MonotonicStampAt(int64_t monotonicUs);
// From now on SIGINT and SIGTERM (Ctrl+C, Ctrl+Break) only set the flag
// that StopRequested reads.
void CatchStopSignals();
bool StopRequested();
// Waits up to ms for a stop signal (caught as above); true when one came.
// The process sleeps meanwhile: nothing wakes it but the signal.
bool WaitForStop(uint32_t ms);
// True when path names a terminal device (a serial port, a pseudo-terminal).
bool IsTerminalDevice(const std::string& path);

// The arguments after the program's name. Where the system hands the command
// line over as wide text (Windows), they come as UTF-8, so that no letter of
// a file name is lost to the narrow code page.
std::vector<std::string> Arguments(int argc, char** argv);
// A file name as Arguments gives it, for the file system: the one place the
// tool turns command-line text into a path.
std::filesystem::path PathArgument(const std::string& argument);

} // namespace cli
