#pragma once

#include "link/SerialPortList.h"

#include <string>

// Where the POSIX listing looks; tests point it at a tree of their own.
namespace serial_ports {

struct tSystemFolders {
    std::string sysClassTty = "/sys/class/tty";
    std::string dev = "/dev";
    std::string byId = "/dev/serial/by-id";
};

// USB serial ports (ttyUSB, ttyACM) first, then the on-board UARTs (ttyS)
// the kernel found hardware for, each group in natural order. A USB port is
// named by its udev link in byId when it has one.
std::vector<tSerialPortInfo> ListPortsIn(const tSystemFolders& folders);

} // namespace serial_ports
