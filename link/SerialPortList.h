#pragma once

#include <functional>
#include <string>
#include <vector>

// Finding serial ports, apart from talking to them: nothing here opens a
// port. Opening one can reset the device behind it (many boards reset when
// DTR rises), so ports are found from what the system says about them.
//
// A port has two names: the one the connection opens (a stable path such as
// /dev/serial/by-id/usb-..., else /dev/ttyUSB0; "COM3" on Windows) and a
// label for people ("CP2102 (0001) - /dev/ttyUSB0", "USB Serial (COM3)").
struct tSerialPortInfo {
    std::wstring name;
    std::wstring label;

    bool operator==(const tSerialPortInfo&) const = default;
};

namespace serial_ports {

using tLister = std::function<std::vector<tSerialPortInfo>()>;

// The system's ports in the order lists show them, then the device paths
// registered with RegisterSerialDevicePath that exist now (labelled by
// their path).
std::vector<tSerialPortInfo> List();

// The platform's own listing (one translation unit per platform).
std::vector<tSerialPortInfo> ListSystemPorts();
// Appends the registered device paths that exist now and are not listed yet
// (platform code: they are terminals, named as the serial port opens them).
void AppendRegisteredPorts(std::vector<tSerialPortInfo>& ports);

// Replaces the system's listing for the whole process and returns the one in
// force; an empty lister restores the platform's. Tests list ports of their own.
tLister SetLister(tLister lister);

// "<product> (<serial number>) - <path>" with what is known of a USB port;
// the manufacturer stands in for a missing product; just the path when
// nothing is known. The USB strings come from the device and are cut and
// cleaned of control characters.
std::wstring UsbPortLabel(const std::string& manufacturer, const std::string& product,
                          const std::string& serialNumber, const std::wstring& path);

} // namespace serial_ports
