#pragma once

#include <string>
#include <vector>

// Serial devices that the embedding program (a test, the command-line tool,
// the board emulator) adds to the serial-port enumeration, such as the slave
// side of a pseudo-terminal. Nothing else lists pseudo-terminals. Listed after
// the system's ports, in the order of registration; registering a path twice
// lists it once.
void RegisterSerialDevicePath(const std::string& path);
void UnregisterSerialDevicePath(const std::string& path);
std::vector<std::string> RegisteredSerialDevicePaths();
