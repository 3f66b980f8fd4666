#include "link/SerialPortListPosix.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

// A small /sys/class/tty and /dev: which ttys exist, which UARTs have
// hardware, which USB ports udev named.
class SerialPortListTree : public testing::Test {
protected:
    void SetUp() override
    {
        folders.sysClassTty = root.Path() + "/sys/class/tty";
        folders.dev = root.Path() + "/dev";
        folders.byId = root.Path() + "/dev/serial/by-id";
        fs::create_directories(folders.byId);
    }

    // A tty known to the kernel; type: the 8250 "type" attribute, -1 for none.
    void Tty(const std::string& name, bool inDev, int type = -1)
    {
        fs::create_directories(folders.sysClassTty + "/" + name);
        if (type >= 0)
            std::ofstream(folders.sysClassTty + "/" + name + "/type") << type << "\n";
        if (inDev)
            std::ofstream(folders.dev + "/" + name);
    }

    test_support::tTempFolder root;
    serial_ports::tSystemFolders folders;
};

TEST_F(SerialPortListTree, UsbPortsFirstByTheirStableNamesThenTheUartsWithHardware)
{
    Tty("ttyUSB10", true);
    Tty("ttyUSB2", true);
    Tty("ttyACM0", true);
    Tty("ttyS0", true, 4);
    Tty("ttyS1", true, 0); // the driver's placeholder: no UART behind it
    Tty("ttyS12", true, 4);
    Tty("ttyS3", false, 4); // no device node
    Tty("tty0", true);      // a console, not a serial port
    Tty("ttyUSBx", true);   // not a kernel name
    fs::create_symlink("../../ttyUSB10", folders.byId + "/usb-Norv_Melodeck_MDK00042-if00-port0");

    const std::vector<tSerialPortInfo> ports = serial_ports::ListPortsIn(folders);
    std::vector<std::wstring> names;
    for (const auto& p : ports)
        names.push_back(p.name);
    const std::string dev = folders.dev + "/";
    EXPECT_EQ(names, (std::vector<std::wstring>{
                         Wide(dev + "ttyUSB2"), Wide(folders.byId + "/usb-Norv_Melodeck_MDK00042-if00-port0"),
                         Wide(dev + "ttyACM0"), Wide(dev + "ttyS0"), Wide(dev + "ttyS12")}));
    // Labels show the short device path; the by-id name is what opens it.
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_TRUE(ports[1].label.ends_with(Wide(dev + "ttyUSB10")))
        << std::string(ports[1].label.begin(), ports[1].label.end());
    EXPECT_EQ(ports[3].label, Wide(dev + "ttyS0"));
}

TEST_F(SerialPortListTree, NoTtysNoPorts)
{
    EXPECT_TRUE(serial_ports::ListPortsIn(folders).empty());
    serial_ports::tSystemFolders missing{root.Path() + "/nowhere", root.Path() + "/nowhere",
                                         root.Path() + "/nowhere"};
    EXPECT_TRUE(serial_ports::ListPortsIn(missing).empty());
}

} // namespace
