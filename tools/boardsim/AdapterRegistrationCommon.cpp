/*
 * Checks a serial number before it becomes a file name: 1 to 32 characters from a fixed set.
 */
#include "tools/boardsim/AdapterRegistration.h"

namespace boardsim {

bool tAdapterRegistration::IsValidSerial(const std::string& serial)
{
    // A leading '.' would give a hidden entry, or the names "." and "..".
    if (serial.empty() || serial.size() > 32 || serial[0] == '.')
        return false;
    for (const char ch : serial) {
        const bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                        ch == '-' || ch == '_' || ch == '.';
        if (!ok)
            return false;
    }
    return true;
}

} // namespace boardsim
