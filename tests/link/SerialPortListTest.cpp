/*
 * Checks how a USB port's label is built from its descriptor strings, and that a lister installed
 * with SetLister takes the place of the system's list for List.
 */
#include "link/SerialPortList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SerialPortList, UsbPortsReadAsProductAndSerialNumberThenPath)
{
    struct Case {
        const char* manufacturer;
        const char* product;
        const char* serial;
        const wchar_t* label;
    };
    const Case cases[] = {
        {"Norv", "Melodeck Board", "MDK00042", L"Melodeck Board (MDK00042) - /dev/ttyUSB0"},
        {"Silicon Labs", "", "0001", L"Silicon Labs (0001) - /dev/ttyUSB0"},
        {"", "CP2102", "", L"CP2102 - /dev/ttyUSB0"},
        {"", "", "0001", L"(0001) - /dev/ttyUSB0"},
        {"", "", "", L"/dev/ttyUSB0"},
        // From the device, so outside input: control characters are not shown.
        {"", "Board\n\x1b[2J", "", L"Board??[2J - /dev/ttyUSB0"},
        {"", "Board   ", "", L"Board - /dev/ttyUSB0"},
    };
    // Product wins over manufacturer, the serial sits in brackets, and " - " plus the path follows
    // only when some text comes before it; each control character becomes one '?' and trailing
    // spaces are dropped.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        EXPECT_EQ(serial_ports::UsbPortLabel(c.manufacturer, c.product, c.serial, L"/dev/ttyUSB0"), c.label);
    }
    // A descriptor of any length gives a label of bounded length.
    const std::wstring long_ =
        serial_ports::UsbPortLabel("", std::string(5000, 'P'), std::string(5000, 'S'), L"X");
    EXPECT_LT(long_.size(), 200u);
}

TEST(SerialPortList, ATestListerStandsInForTheSystemsPorts)
{
    const std::vector<tSerialPortInfo> fake{{L"/dev/serial/by-id/usb-A-if00-port0", L"A (1) - /dev/ttyUSB0"},
                                            {L"/dev/ttyS0", L"/dev/ttyS0"}};
    int calls = 0;
    // SetLister hands back the lister it replaced; restoring it at the end keeps the fake from
    // reaching later tests in the same process.
    serial_ports::tLister previous = serial_ports::SetLister([&] {
        ++calls;
        return fake;
    });
    EXPECT_EQ(serial_ports::List(), fake);
    EXPECT_EQ(calls, 1);
    serial_ports::SetLister(previous);
}

} // namespace
