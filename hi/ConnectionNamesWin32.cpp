#include "hi/ConnectionTransports.h"

#include <limits>

namespace connection_names {

bool IsSerialPortName(const std::wstring& name)
{
    return name.starts_with(L"COM");
}

// "COM12" is port 12; "COM" without digits is port 0, which no port has. A
// number too large for the port field saturates and fails to open the same way.
uint32_t SerialPortNumber(const std::wstring& name)
{
    uint64_t number = 0;
    for (size_t i = 3; i < name.size() && name[i] >= L'0' && name[i] <= L'9'; ++i) {
        number = number * 10 + static_cast<uint64_t>(name[i] - L'0');
        if (number > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(number);
}

} // namespace connection_names
