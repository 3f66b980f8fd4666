#include "hi/ConnectionTransports.h"

namespace connection_names {

// Serial ports are listed by their device paths; an adapter's serial number
// never contains a slash.
bool IsSerialPortName(const std::wstring& name)
{
    return name.starts_with(L"/dev/");
}

uint32_t SerialPortNumber(const std::wstring&)
{
    return 0;
}

} // namespace connection_names
