#pragma once

#include "link/OpenFailure.h"
#include "link/Status.h"
#include "sys/StopSignal.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Serial line configuration. The adapter library takes this record as it is,
// so its layout is fixed: 8 bytes, little-endian, no padding.
struct _UART_CONFIG {
    uint32_t BaudRate;
    uint8_t Parity;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t Reserved; // always 0; passed on to the adapter untouched
    uint8_t DataBits;
    uint8_t StopBits; // 0 one, 1 one and a half, 2 two
};
static_assert(sizeof(_UART_CONFIG) == 8);
static_assert(offsetof(_UART_CONFIG, BaudRate) == 0);
static_assert(offsetof(_UART_CONFIG, Parity) == 4);
static_assert(offsetof(_UART_CONFIG, Reserved) == 5);
static_assert(offsetof(_UART_CONFIG, DataBits) == 6);
static_assert(offsetof(_UART_CONFIG, StopBits) == 7);

// The line every board speaks: 230400 bits per second, 8N1.
inline constexpr _UART_CONFIG kBoardLineConfig{230400, 0, 0, 8, 0};

// A byte link to the board: a serial port or the maker's USB adapter. The
// connection drives it from two threads: its receive thread calls Read, Purge
// and SetTimeouts; the requesting thread calls everything else (and Purge and
// SetTimeouts before the receive thread starts). Only one thread reads and
// only one writes.
//
// A transport whose device went away (unplugged, hung up) reports itself
// closed through IsOpen from then on; it stays so until opened again.
//
// Every operation taking a status returns at once, doing nothing, when that
// status already holds an error; Purge is the exception and always runs.
// The slots keep this order: the adapter library's side mirrors it.
class iCommunicationObject {
public:
    virtual ~iCommunicationObject() = default;

    // Serial port: the port number (3 for COM3). Adapter: its device index.
    virtual void Open(uint32_t port, tStatus& status) = 0;
    virtual void Close(tStatus& status) = 0;
    // Sends count bytes; *written receives how many went out. A write that has
    // not finished in time reports -259 and may be continued by the next call.
    virtual void Write(const uint8_t* data, uint32_t count, uint32_t* written, tStatus& status) = 0;
    // Asks for exactly count bytes: *received is count once they are all in,
    // else 0 with the warning -259. Callers pass the same buffer and count
    // again until the read completes.
    virtual void Read(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status) = 0;
    // Cancels outstanding I/O and discards buffered data in both directions.
    virtual void Purge(tStatus& status) = 0;
    virtual void SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status) = 0;
    virtual void SetLineConfig(_UART_CONFIG config, tStatus& status) = 0;
    // Makes the board restart and waits until it has.
    virtual void ResetDevice(tStatus& status) = 0;
    virtual int IsOpen(tStatus& status) = 0;
    // Appends the name of every device this transport can reach.
    virtual void EnumerateDevices(std::vector<std::wstring>& names, tStatus& status) = 0;
    // The largest read the transport supports; sizes the receive buffer.
    virtual uint16_t GetMaxBufferLength() = 0;
    // Why the last Open failed, where the user can act on it.
    virtual tOpenFailure LastOpenFailure() const { return tOpenFailure::None; }
    // Receiving thread: waits, without a time-out, until a Read would find
    // bytes, the device goes away, or stop is raised; false when stopped.
    // A transport that cannot wait so returns at once and leaves the wait to
    // Read's time-out.
    virtual bool WaitForBytes(sys::StopSignal& stop) { return !stop.IsRaised(); }
    // Pauses that only give the board time (the reset pause) end early once
    // this is raised: an attempt nobody wants any more stops at once. The
    // signal must outlive the transport's use of it; nullptr: none.
    virtual void SetAbandonSignal(sys::StopSignal* signal) { abandon_ = signal; }

protected:
    // Pauses ms, or less once the abandon signal is raised; false then.
    bool PauseForBoard(uint32_t ms);

private:
    sys::StopSignal* abandon_ = nullptr;
};
