#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "sys/StopSignal.h"

// What stands behind CTarvik: the maker's library on Windows, virtual adapters
// on POSIX systems, a scripted fake in tests. Chosen when a CTarvik is made.
namespace tarvik {

// Status values of the library.
constexpr uint8_t kOk = 0;
constexpr uint8_t kTimeout = 9;
constexpr uint8_t kFailed = 1;       // refused: adapter busy, line setting not taken, ...
constexpr uint8_t kNoDevice = 2;     // no adapter at that index
constexpr uint8_t kNotConnected = 3; // no adapter open
constexpr uint8_t kBadArgument = 4;
constexpr uint8_t kIoError = 5; // adapter gone or transfer broken

// A serial number, with its terminating NUL, fits in this many bytes; every
// caller's buffer is at least this large.
constexpr size_t kSerialNumberSize = 256;

// The line and pin records travel as their bytes (_UART_CONFIG and
// _PIN_CONFIG layouts), so that a backend built on the maker's own headers,
// which declare records of the same names, never meets ours.
using UartConfigBytes = std::array<uint8_t, 8>;
using PinConfigBytes = std::array<uint8_t, 4>;

// Calls of one adapter object. A backend must bear one thread reading
// (UARTRead, PurgeFIFO, FlushBuffers, SetUARTTimeouts) while another writes.
class iTarvikBackend {
public:
    virtual ~iTarvikBackend() = default;
    virtual uint32_t GetConnectedTarvikDeviceNum() = 0;
    virtual uint8_t GetTarvikSerialNumber(uint32_t index, char* buffer) = 0;
    virtual uint8_t Connect(uint32_t index) = 0;
    virtual int Connected() = 0;
    virtual uint8_t Disconnect() = 0;
    virtual uint8_t SetUARTConfig(const UartConfigBytes& config) = 0;
    virtual void SetUARTTimeouts(uint32_t readTimeout, uint32_t writeTimeout) = 0;
    virtual uint8_t EnableUART() = 0;
    virtual uint8_t UARTRead(uint8_t* buffer, uint32_t count, uint16_t* received) = 0;
    virtual uint8_t UARTWrite(const uint8_t* data, uint32_t count, uint32_t* written) = 0;
    virtual uint16_t GetMaxReceiveBufferLength() = 0;
    virtual uint8_t PurgeFIFO(uint8_t a, uint8_t b) = 0;
    virtual uint8_t FlushBuffers() = 0;
    virtual uint8_t SetGPIOValues(uint8_t values, uint8_t mask) = 0;
    virtual uint8_t SetPinConfig(const PinConfigBytes& config) = 0;
    // Not the maker's: waits without a time-out until UARTRead would find
    // bytes, the adapter goes away or stop is raised; false when stopped. A
    // backend that cannot wait so returns at once.
    virtual bool WaitForBytes(sys::StopSignal& stop) { return !stop.IsRaised(); }
};

using BackendFactory = std::function<std::unique_ptr<iTarvikBackend>()>;

// The platform's own backend (one translation unit per platform).
std::unique_ptr<iTarvikBackend> CreatePlatformBackend();

} // namespace tarvik
