#pragma once

#include "link/CommunicationObject.h"
#include "link/TarvikBackend.h"

#include <memory>

// Pin set-up record of the adapter library; the system only passes zeros.
struct _PIN_CONFIG {
    uint8_t Pin[4];
};
static_assert(sizeof(_PIN_CONFIG) == 4);

namespace tarvik {

// The maker's adapter library as the system calls it. Every object takes its
// backend from the factory in force when it is made: the platform's by
// default, a fake one in tests.
//
// It lives in a namespace of its own (and is brought out by the using
// declaration below) because the maker's library exports a class of the same
// name, which the Windows backend links against.
class CTarvik {
public:
    CTarvik();
    virtual ~CTarvik();
    CTarvik(const CTarvik&) = delete;
    CTarvik& operator=(const CTarvik&) = delete;

    uint32_t GetConnectedTarvikDeviceNum();
    // buffer holds at least kSerialNumberSize bytes; on 0 it holds a
    // NUL-terminated ASCII serial number.
    uint8_t GetTarvikSerialNumber(uint32_t index, char* buffer);
    uint8_t Connect(uint32_t index);
    int Connected();
    uint8_t Disconnect();
    uint8_t SetUARTConfig(_UART_CONFIG config);
    void SetUARTTimeouts(uint32_t readTimeout, uint32_t writeTimeout);
    uint8_t EnableUART();
    // 0 with *received = count; 9 when the read time-out passed first.
    uint8_t UARTRead(uint8_t* buffer, uint32_t count, uint16_t* received);
    // 0 with *written = count; 9 when the write time-out passed first.
    uint8_t UARTWrite(const uint8_t* data, uint32_t count, uint32_t* written);
    uint16_t GetMaxReceiveBufferLength();
    uint8_t PurgeFIFO(uint8_t a, uint8_t b);
    uint8_t FlushBuffers();
    uint8_t SetGPIOValues(uint8_t values, uint8_t mask);
    uint8_t SetPinConfig(_PIN_CONFIG config);
    // Ours, not the maker's: see iTarvikBackend::WaitForBytes.
    bool WaitForBytes(sys::StopSignal& stop);

    // Replaces the backend factory for the whole process and returns the one
    // in force; an empty factory restores the platform's. Objects already made
    // keep their backend. Tests install a fake this way for their duration.
    static BackendFactory SetBackendFactory(BackendFactory factory);

private:
    std::unique_ptr<iTarvikBackend> backend_;
};

} // namespace tarvik

using tarvik::CTarvik;
