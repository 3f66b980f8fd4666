/*
 * Sends every CTarvik call to a backend picked once, at construction. The pick is the process-wide
 * factory if one is set, else the platform backend, else a do-nothing backend when either yields
 * null. Before the backend is reached, the wrapper rejects null buffers with kBadArgument. It also
 * turns the line and pin records into byte arrays, so backends never depend on our record layout.
 */
#include "link/Tarvik.h"

#include <cstring>
#include <mutex>

namespace tarvik {
namespace {

// Stands in when a factory yields nothing: no adapters, nothing opens.
class tAbsentBackend : public iTarvikBackend {
public:
    // Reports no adapters and refuses every connection, so callers see an empty device list rather
    // than a null backend.
    uint32_t GetConnectedTarvikDeviceNum() override { return 0; }
    uint8_t GetTarvikSerialNumber(uint32_t, char*) override { return kNoDevice; }
    uint8_t Connect(uint32_t) override { return kNoDevice; }
    int Connected() override { return 0; }
    uint8_t Disconnect() override { return kNotConnected; }
    uint8_t SetUARTConfig(const UartConfigBytes&) override { return kNotConnected; }
    void SetUARTTimeouts(uint32_t, uint32_t) override {}
    uint8_t EnableUART() override { return kNotConnected; }
    // Zeroing the count means a caller reading *received after the failure sees no bytes.
    uint8_t UARTRead(uint8_t*, uint32_t, uint16_t* received) override
    {
        if (received)
            *received = 0;
        return kNotConnected;
    }
    uint8_t UARTWrite(const uint8_t*, uint32_t, uint32_t* written) override
    {
        if (written)
            *written = 0;
        return kNotConnected;
    }
    // Still returns a fixed length with no adapter, the same 10240 the virtual backend reports.
    uint16_t GetMaxReceiveBufferLength() override { return 10240; }
    uint8_t PurgeFIFO(uint8_t, uint8_t) override { return kNotConnected; }
    uint8_t FlushBuffers() override { return kNotConnected; }
    uint8_t SetGPIOValues(uint8_t, uint8_t) override { return kNotConnected; }
    uint8_t SetPinConfig(const PinConfigBytes&) override { return kNotConnected; }
};

std::mutex factoryLock;
BackendFactory factory;

std::unique_ptr<iTarvikBackend> MakeBackend()
{
    // The factory is copied under the lock and called after it is released. A factory that itself
    // calls SetBackendFactory cannot deadlock, and a replacement made meanwhile only affects later
    // objects.
    BackendFactory make;
    {
        std::lock_guard<std::mutex> g(factoryLock);
        make = factory;
    }
    std::unique_ptr<iTarvikBackend> backend = make ? make() : CreatePlatformBackend();
    if (!backend)
        backend = std::make_unique<tAbsentBackend>();
    return backend;
}

} // namespace

CTarvik::CTarvik() : backend_(MakeBackend()) {}

CTarvik::~CTarvik() = default;

BackendFactory CTarvik::SetBackendFactory(BackendFactory next)
{
    std::lock_guard<std::mutex> g(factoryLock);
    // The old factory is handed back, so a test can reinstall it when it is done. An empty next
    // makes MakeBackend fall back to CreatePlatformBackend.
    BackendFactory previous = std::move(factory);
    factory = std::move(next);
    return previous;
}

uint32_t CTarvik::GetConnectedTarvikDeviceNum()
{
    return backend_->GetConnectedTarvikDeviceNum();
}

uint8_t CTarvik::GetTarvikSerialNumber(uint32_t index, char* buffer)
{
    if (!buffer)
        return kBadArgument;
    return backend_->GetTarvikSerialNumber(index, buffer);
}

uint8_t CTarvik::Connect(uint32_t index)
{
    return backend_->Connect(index);
}

int CTarvik::Connected()
{
    return backend_->Connected();
}

uint8_t CTarvik::Disconnect()
{
    return backend_->Disconnect();
}

uint8_t CTarvik::SetUARTConfig(_UART_CONFIG config)
{
    UartConfigBytes bytes;
    // bytes.size() (8) sets how many bytes are taken from the record.
    std::memcpy(bytes.data(), &config, bytes.size());
    return backend_->SetUARTConfig(bytes);
}

void CTarvik::SetUARTTimeouts(uint32_t readTimeout, uint32_t writeTimeout)
{
    backend_->SetUARTTimeouts(readTimeout, writeTimeout);
}

uint8_t CTarvik::EnableUART()
{
    return backend_->EnableUART();
}

uint8_t CTarvik::UARTRead(uint8_t* buffer, uint32_t count, uint16_t* received)
{
    // Null pointers stop here with kBadArgument (4), so a backend may write through received
    // without checking.
    if (!buffer || !received)
        return kBadArgument;
    return backend_->UARTRead(buffer, count, received);
}

uint8_t CTarvik::UARTWrite(const uint8_t* data, uint32_t count, uint32_t* written)
{
    if (!data || !written)
        return kBadArgument;
    return backend_->UARTWrite(data, count, written);
}

uint16_t CTarvik::GetMaxReceiveBufferLength()
{
    return backend_->GetMaxReceiveBufferLength();
}

uint8_t CTarvik::PurgeFIFO(uint8_t a, uint8_t b)
{
    return backend_->PurgeFIFO(a, b);
}

bool CTarvik::WaitForBytes(sys::StopSignal& stop)
{
    return backend_->WaitForBytes(stop);
}

uint8_t CTarvik::FlushBuffers()
{
    return backend_->FlushBuffers();
}

uint8_t CTarvik::SetGPIOValues(uint8_t values, uint8_t mask)
{
    return backend_->SetGPIOValues(values, mask);
}

uint8_t CTarvik::SetPinConfig(_PIN_CONFIG config)
{
    PinConfigBytes bytes;
    std::memcpy(bytes.data(), &config, bytes.size());
    return backend_->SetPinConfig(bytes);
}

} // namespace tarvik
