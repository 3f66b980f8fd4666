#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Helpers for tests that talk to the board emulator.
namespace boardsim_test {

// "00 06 01" -> {0x00, 0x06, 0x01}
std::vector<uint8_t> Hex(const std::string& text);
std::string ToHex(const std::vector<uint8_t>& bytes);

// A fresh folder under the system's temp folder, removed with everything in it.
class tTempFolder {
public:
    tTempFolder();
    ~tTempFolder();
    tTempFolder(const tTempFolder&) = delete;
    tTempFolder& operator=(const tTempFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace boardsim_test
