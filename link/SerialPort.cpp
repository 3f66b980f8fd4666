#include "link/SerialPort.h"

#include "link/SerialPortList.h"
#include "sys/Clock.h"

#include <algorithm>
#include <iterator>

namespace {

// How long the board takes to restart after the reset frame.
constexpr uint32_t kResetPauseMs = 1500;

} // namespace

// The steps every platform's port takes alike; only the I/O below them is
// the platform's.
void tCommunicationSerialPort::ResetDevice(tStatus& status)
{
    if (status.HasError())
        return;
    static const uint8_t resetFrame[] = {0x10, 0x01, 0x11};
    uint32_t written = 0;
    Write(resetFrame, sizeof resetFrame, &written, status);
    if (written != sizeof resetFrame)
        status.SetCode(status::kResetIncomplete);
    PauseForBoard(kResetPauseMs);
}

void tCommunicationSerialPort::EnumerateDevices(std::vector<std::wstring>& names, tStatus& status)
{
    if (status.HasError())
        return;
    // Found without opening any: opening a port may reset the device behind it.
    for (tSerialPortInfo& port : serial_ports::List())
        names.push_back(std::move(port.name));
}

bool tCommunicationSerialPort::IsStandardRate(uint32_t rate)
{
    static const uint32_t standard[] = {110,   300,   600,   1200,  2400,   4800,   9600,
                                        14400, 19200, 38400, 57600, 115200, 128000, 256000};
    return std::find(std::begin(standard), std::end(standard), rate) != std::end(standard);
}
