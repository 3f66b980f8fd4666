#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempFolder.h"

// Helpers for tests that talk to the board emulator.
namespace boardsim_test {

// "00 06 01" -> {0x00, 0x06, 0x01}
std::vector<uint8_t> Hex(const std::string& text);
std::string ToHex(const std::vector<uint8_t>& bytes);

using test_support::tTempFolder;

} // namespace boardsim_test
