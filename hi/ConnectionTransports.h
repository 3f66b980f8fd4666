#pragma once

#include "link/CommunicationObject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// How a connection gets its transports. The default makes the real ones;
// tests hand in fakes. Either function may return nullptr when it cannot
// make a transport.
struct tTransportFactory {
    // The adapter transport (it lists adapters and opens one by device index).
    std::function<std::unique_ptr<iCommunicationObject>()> makeAdapter;
    // The serial-port transport for a device-list name; an empty name makes
    // one that only lists ports.
    std::function<std::unique_ptr<iCommunicationObject>(const std::wstring& name)> makeSerialPort;

    static tTransportFactory Default();
};

// How the device list names serial ports (platform code: "COM3" on Windows,
// a device path such as "/dev/ttyUSB0" elsewhere). Every other name is an
// adapter's serial number.
namespace connection_names {

bool IsSerialPortName(const std::wstring& name);
// The port number handed to the transport's Open for such a name (the
// decimal number after "COM" on Windows, 0 where the name is a path).
uint32_t SerialPortNumber(const std::wstring& name);

} // namespace connection_names
