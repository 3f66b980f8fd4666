#pragma once

#include <cstdint>
#include <string>

// What the command-line tool needs from the operating system.
namespace cli {

// Seconds of CLOCK_MONOTONIC (or the platform's steady clock), 6 decimals.
std::string MonotonicStamp();
// From now on SIGINT and SIGTERM (Ctrl+C, Ctrl+Break) only set the flag
// that StopRequested reads.
void CatchStopSignals();
bool StopRequested();
// True when path names a terminal device (a serial port, a pseudo-terminal).
bool IsTerminalDevice(const std::string& path);

} // namespace cli
