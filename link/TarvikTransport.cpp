#include "link/TarvikTransport.h"

#include "sys/Clock.h"
#include "sys/Text.h"

#include <cstring>

namespace {

constexpr size_t kSerialBufferSize = 280;
constexpr size_t kMaxNameLength = 140;

// A transfer's library result as a status: a time-out is only pending,
// anything else than success is the transfer's failure code.
void ApplyTransferResult(uint8_t result, int32_t failure, tStatus& status)
{
    if (result == tarvik::kOk)
        status.Clear(false);
    else if (result == tarvik::kTimeout)
        status.SetCode(status::kPending);
    else
        status.SetCode(failure);
}

} // namespace

std::wstring AdapterName(const char* bytes)
{
    return text::Shown(bytes, kMaxNameLength);
}

void tCommunicationTarvik::Open(uint32_t port, tStatus& status)
{
    if (status.HasError())
        return;
    adapterIndex_ = static_cast<int32_t>(port);
    if (adapter_.Connect(port) != tarvik::kOk)
        status.SetCode(status::kNotOpen);
}

void tCommunicationTarvik::Close(tStatus& status)
{
    if (status.HasError())
        return;
    adapter_.Disconnect();
}

void tCommunicationTarvik::Write(const uint8_t* data, uint32_t count, uint32_t* written, tStatus& status)
{
    if (status.HasError())
        return;
    // The library is not handed a missing pointer to find out for itself.
    if (!data || !written) {
        status.SetCode(status::kMissingArgument);
        return;
    }
    ApplyTransferResult(adapter_.UARTWrite(data, count, written), status::kWriteFailed, status);
}

void tCommunicationTarvik::Read(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status)
{
    if (status.HasError())
        return;
    if (!data || !received) {
        status.SetCode(status::kMissingArgument);
        return;
    }
    ApplyTransferResult(adapter_.UARTRead(data, count, received), status::kReadFailed, status);
}

void tCommunicationTarvik::Purge(tStatus&)
{
    adapter_.PurgeFIFO(0, 1);
    PauseForBoard(100);
    adapter_.FlushBuffers();
}

void tCommunicationTarvik::SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status)
{
    if (status.HasError())
        return;
    adapter_.SetUARTTimeouts(readTimeout, writeTimeout);
    adapter_.EnableUART();
}

void tCommunicationTarvik::SetLineConfig(_UART_CONFIG config, tStatus& status)
{
    if (status.HasError())
        return;
    if (adapter_.SetUARTConfig(config) != tarvik::kOk)
        status.SetCode(status::kNotOpen);
}

void tCommunicationTarvik::ResetDevice(tStatus& status)
{
    if (status.HasError())
        return;
    // A pulse on the board's reset line, then time for it to start.
    adapter_.SetGPIOValues(0xFB, 0x04);
    PauseForBoard(200);
    adapter_.FlushBuffers();
    adapter_.SetGPIOValues(0x04, 0x04);
    PauseForBoard(500);
    adapter_.SetPinConfig(_PIN_CONFIG{{0, 0, 0, 0}});
}

int tCommunicationTarvik::IsOpen(tStatus& status)
{
    if (status.HasError())
        return 0;
    return adapter_.Connected();
}

void tCommunicationTarvik::EnumerateDevices(std::vector<std::wstring>& names, tStatus& status)
{
    if (status.HasError())
        return;
    char serial[kSerialBufferSize];
    const uint32_t count = adapter_.GetConnectedTarvikDeviceNum();
    for (uint32_t i = 0; i < count; ++i) {
        // Cleared for every adapter: one whose serial number the library does
        // not report gets an empty name, never its predecessor's, which would
        // make the name lead to the wrong device index.
        std::memset(serial, 0, sizeof serial);
        const bool reported = adapter_.GetTarvikSerialNumber(i, serial) == tarvik::kOk;
        serial[sizeof serial - 1] = '\0';
        names.push_back(reported ? AdapterName(serial) : std::wstring());
    }
}

bool tCommunicationTarvik::WaitForBytes(sys::StopSignal& stop)
{
    return adapter_.WaitForBytes(stop);
}

uint16_t tCommunicationTarvik::GetMaxBufferLength()
{
    return adapter_.GetMaxReceiveBufferLength();
}
