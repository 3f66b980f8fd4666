#pragma once

#include "link/CommunicationObject.h"

#include <memory>
#include <string>

// A plain serial port of the computer. A read waits for its bytes at most the
// read time-out (milliseconds; the receive thread sets 5), so the reader
// wakes when bytes come instead of polling; a read that has not collected all
// its bytes by then reports -259 and gathers the rest on later calls.
// Writes wait at most the write time-out; one that has not finished by then
// reports -259 and the next Write call goes on with that same write.
//
// Devices are named as the platform names them: "COM3" on Windows,
// "/dev/ttyUSB0" elsewhere. EnumerateDevices lists those names; a transport
// built with one opens that device and Open's port number is then unused.
// Without a name, Open(n) opens COMn (on POSIX /dev/ttyS<n-1>, COM1's usual
// counterpart).
//
// The port is opened exclusively: a port in use, by this program or another,
// does not open a second time. EnumerateDevices lists ports without opening
// any (serial_ports::List), since opening may reset the device behind one.
//
// A port whose device went away (a hang-up, an unplugged USB bridge) fails
// its reads and writes and reports itself closed from then on.
//
// Threads: one thread may Read (and Purge) while another Writes; no other
// calls may overlap.
class tCommunicationSerialPort : public iCommunicationObject {
public:
    tCommunicationSerialPort();
    explicit tCommunicationSerialPort(const std::wstring& deviceName);
    ~tCommunicationSerialPort() override;
    tCommunicationSerialPort(const tCommunicationSerialPort&) = delete;
    tCommunicationSerialPort& operator=(const tCommunicationSerialPort&) = delete;

    // True for a name this transport opens (as opposed to an adapter's serial number).
    static bool IsDeviceName(const std::wstring& name);

    void Open(uint32_t port, tStatus& status) override;
    void Close(tStatus& status) override;
    void Write(const uint8_t* data, uint32_t count, uint32_t* written, tStatus& status) override;
    void Read(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status) override;
    void Purge(tStatus& status) override;
    void SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status) override;
    void SetLineConfig(_UART_CONFIG config, tStatus& status) override;
    void ResetDevice(tStatus& status) override;
    int IsOpen(tStatus& status) override;
    void EnumerateDevices(std::vector<std::wstring>& names, tStatus& status) override;
    uint16_t GetMaxBufferLength() override;
    tOpenFailure LastOpenFailure() const override;
    bool WaitForBytes(sys::StopSignal& stop) override;

    // Line rates a refusal of which is an error; others (230400 among them)
    // are tried and, if the driver refuses them, left as they were.
    static bool IsStandardRate(uint32_t rate);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
