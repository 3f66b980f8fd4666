#pragma once

#include "link/CommunicationObject.h"
#include "link/Tarvik.h"

#include <string>

// The name under which an adapter is listed: its serial number widened
// through the locale, each byte that does not convert shown as '?' rather
// than cutting the name short. Everything that lists adapters by name goes
// through it, so a name picked from one list is found again by the connection.
std::wstring AdapterName(const char* serialNumber);

// The board reached through the maker's USB adapter, whose UART it drives
// through CTarvik. Open takes the adapter's device index; EnumerateDevices
// lists one serial number per device index, in index order, so a name's
// position is its device index.
//
// Unlike the serial port, Read does not gather partial reads: every call
// reads from the start of the buffer, and the library decides how long it
// waits. Only Open, SetLineConfig, Read and Write report anything.
class tCommunicationTarvik : public iCommunicationObject {
public:
    tCommunicationTarvik() = default;
    // Leaves the adapter as it is; the owner closes the transport first.
    ~tCommunicationTarvik() override = default;
    tCommunicationTarvik(const tCommunicationTarvik&) = delete;
    tCommunicationTarvik& operator=(const tCommunicationTarvik&) = delete;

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
    bool WaitForBytes(sys::StopSignal& stop) override;

    // Device index given to the last Open; -1 before any.
    int32_t AdapterIndex() const { return adapterIndex_; }

private:
    CTarvik adapter_;
    int32_t adapterIndex_ = -1;
};
