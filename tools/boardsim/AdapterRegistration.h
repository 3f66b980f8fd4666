#pragma once

#include <string>

namespace boardsim {

// The emulator's entry in the folder of virtual adapters: a symlink named by
// the serial number that points at the board's terminal. Removed again by
// Remove or the destructor, and only while it still points at that terminal.
class tAdapterRegistration {
public:
    tAdapterRegistration() = default;
    ~tAdapterRegistration();
    tAdapterRegistration(const tAdapterRegistration&) = delete;
    tAdapterRegistration& operator=(const tAdapterRegistration&) = delete;

    // A stale entry (its terminal gone) is replaced; a live one is left alone and refused.
    bool Register(const std::string& serial, const std::string& target, std::string& error);
    void Remove();
    bool IsRegistered() const { return dirFd_ >= 0; }
    // Full path of the symlink.
    const std::string& LinkPath() const { return linkPath_; }

    // Serial numbers become file names: letters, digits, '-', '_' and '.', not
    // starting with '.', at most 32 characters.
    static bool IsValidSerial(const std::string& serial);

private:
    int dirFd_ = -1;
    std::string serial_;
    std::string target_;
    std::string linkPath_;
};

} // namespace boardsim
