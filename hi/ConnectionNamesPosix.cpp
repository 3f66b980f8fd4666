#include "hi/ConnectionTransports.h"

namespace connection_names {

// Serial ports are listed by their absolute device paths, which need not lie
// in /dev (a stable link to a terminal may live anywhere); an adapter's
// serial number never contains a slash.
bool IsSerialPortName(const std::wstring& name)
{
    return name.starts_with(L"/");
}

uint32_t SerialPortNumber(const std::wstring&)
{
    return 0;
}

} // namespace connection_names
