/*
 * Wraps the maker's Windows library behind iTarvikBackend. It owns one of the library's CTarvik
 * objects and forwards each call, converting only the record and count types.
 * CreatePlatformBackend makes a new one per call, so each of our CTarvik objects has its own
 * library object.
 */
#include "link/TarvikBackend.h"

#include <cstring>
#include <windows.h>

// The maker's header declares its own CTarvik, _UART_CONFIG and _PIN_CONFIG;
// this is the only file that sees them, and it never sees ours.
#include <NORVTarvikDevice.h>

namespace tarvik {
namespace {

// These fail the build if the maker's records differ in size from the byte arrays, because the
// memcpy calls below copy exactly sizeof config bytes.
static_assert(sizeof(::_UART_CONFIG) == sizeof(UartConfigBytes));
static_assert(sizeof(::_PIN_CONFIG) == sizeof(PinConfigBytes));

// The maker's library behind our interface: calls go through unchanged.
class tSdkTarvikBackend : public iTarvikBackend {
public:
    uint32_t GetConnectedTarvikDeviceNum() override { return device_.GetConnectedTarvikDeviceNum(); }
    uint8_t GetTarvikSerialNumber(uint32_t index, char* buffer) override
    {
        return device_.GetTarvikSerialNumber(index, buffer);
    }
    uint8_t Connect(uint32_t index) override { return device_.Connect(index); }
    // Maps the library's answer onto 1 or 0 for the interface's int.
    int Connected() override { return device_.Connected() ? 1 : 0; }
    uint8_t Disconnect() override { return device_.Disconnect(); }
    uint8_t SetUARTConfig(const UartConfigBytes& bytes) override
    {
        ::_UART_CONFIG config;
        // The bytes came from our own record through CTarvik::SetUARTConfig. Copying them back
        // rebuilds the maker's record with the same layout.
        std::memcpy(&config, bytes.data(), sizeof config);
        return device_.SetUARTConfig(config);
    }
    void SetUARTTimeouts(uint32_t readTimeout, uint32_t writeTimeout) override
    {
        device_.SetUARTTimeouts(readTimeout, writeTimeout);
    }
    uint8_t EnableUART() override { return device_.EnableUART(); }
    uint8_t UARTRead(uint8_t* buffer, uint32_t count, uint16_t* received) override
    {
        // The library counts in a WORD, so its count is copied out to *received afterwards.
        // Starting at 0 means *received reads 0 if the library leaves the count untouched.
        WORD got = 0;
        const uint8_t result = device_.UARTRead(reinterpret_cast<BYTE*>(buffer), count, &got);
        *received = got;
        return result;
    }
    uint8_t UARTWrite(const uint8_t* data, uint32_t count, uint32_t* written) override
    {
        // Starts at 0, so *written reports nothing sent if the library does not set the count. The
        // DWORD then goes into the caller's uint32_t.
        DWORD sent = 0;
        // The library takes a non-const pointer but only reads from it.
        const uint8_t result =
            device_.UARTWrite(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(data)), count, &sent);
        *written = sent;
        return result;
    }
    uint16_t GetMaxReceiveBufferLength() override { return device_.GetMaxReceiveBufferLength(); }
    uint8_t PurgeFIFO(uint8_t a, uint8_t b) override { return device_.PurgeFIFO(a, b); }
    uint8_t FlushBuffers() override { return device_.FlushBuffers(); }
    uint8_t SetGPIOValues(uint8_t values, uint8_t mask) override
    {
        return device_.SetGPIOValues(values, mask);
    }
    uint8_t SetPinConfig(const PinConfigBytes& bytes) override
    {
        ::_PIN_CONFIG config;
        std::memcpy(&config, bytes.data(), sizeof config);
        return device_.SetPinConfig(config);
    }

private:
    ::CTarvik device_;
};

} // namespace

// Each call yields a fresh library object, and MakeBackend relies on getting one per CTarvik.
std::unique_ptr<iTarvikBackend> CreatePlatformBackend()
{
    return std::make_unique<tSdkTarvikBackend>();
}

} // namespace tarvik
