#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The MIDI services the port is written against, shaped like the Windows
// multimedia MIDI stream API so that the port reads the same on every
// platform. Windows maps these calls onto WinMM; elsewhere a software stream
// plays the queued buffers into an output sink (the embedded synth or a
// system MIDI port).
//
// Threads: every call may be made from any thread. The done callback runs on
// the stream's own thread, or on the thread that calls StreamStop for the
// buffers a stop hands back; it must not close its own stream.
namespace midisys {

class iMidiDevice;
class iStreamClock;

using tResult = uint32_t;
constexpr tResult kNoError = 0;
constexpr tResult kError = 1;
constexpr tResult kBadDeviceId = 2;
constexpr tResult kAllocated = 4;
constexpr tResult kInvalidHandle = 5;
constexpr tResult kNoMemory = 7;
constexpr tResult kNotSupported = 8;
constexpr tResult kInvalidFlag = 10;
constexpr tResult kInvalidParam = 11;
constexpr tResult kUnprepared = 64;   // header not prepared
constexpr tResult kStillPlaying = 65; // header still queued

// Opaque handle of an open stream; 0 is no stream. Handles are never reused,
// so a stale one is refused instead of reaching another stream.
using tStreamHandle = uint64_t;

// Buffer-done message of the callback; param1 is the finished header.
constexpr uint32_t kMomOpen = 0x3C7;
constexpr uint32_t kMomClose = 0x3C8;
constexpr uint32_t kMomDone = 0x3C9;

using tDoneCallback = void (*)(tStreamHandle stream, uint32_t message, uintptr_t instance, uintptr_t param1,
                               uintptr_t param2);

// Header flags.
constexpr uint32_t kHdrDone = 0x1;
constexpr uint32_t kHdrPrepared = 0x2;
constexpr uint32_t kHdrInQueue = 0x4;

// Describes one buffer of stream events. Events are three native 32-bit
// words: delta time in ticks, stream id, event word (type in bits 24-31).
struct tMidiHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;
    uint32_t bytesRecorded = 0;
    uintptr_t user = 0;
    uint32_t flags = 0;
    void* reserved = nullptr; // the backend's own bookkeeping
};

// Event types (bits 24-31 of the event word).
constexpr uint32_t kEventShortMsg = 0x00;
constexpr uint32_t kEventTempo = 0x01;
constexpr uint32_t kEventNop = 0x02;
constexpr uint32_t kEventFlagLong = 0x80000000u;
constexpr uint32_t kEventFlagCallback = 0x40000000u;

// Stream properties.
constexpr uint32_t kPropSet = 0x80000000u;
constexpr uint32_t kPropGet = 0x40000000u;
constexpr uint32_t kPropTimeDiv = 0x1;
constexpr uint32_t kPropTempo = 0x2;

struct tPropTempo {
    uint32_t size = sizeof(tPropTempo);
    uint32_t tempo = 0; // microseconds per quarter note
};
struct tPropTimeDiv {
    uint32_t size = sizeof(tPropTimeDiv);
    uint32_t timeDiv = 0; // ticks per quarter note in the low 16 bits
};

// Device technologies and capabilities.
constexpr uint16_t kTechMidiPort = 1;
constexpr uint16_t kTechSoftwareSynth = 7;
constexpr uint32_t kCapsVolume = 0x1;

struct tMidiOutCaps {
    uint16_t manufacturer = 0;
    uint16_t product = 0;
    uint32_t driverVersion = 0;
    // The whole name; Windows itself cuts its device names at 31 characters.
    std::wstring name;
    uint16_t technology = 0;
    uint16_t voices = 0;
    uint16_t notes = 0;
    uint16_t channelMask = 0;
    uint32_t support = 0;
};

uint32_t OutGetNumDevs();
tResult OutGetDevCaps(uint32_t deviceId, tMidiOutCaps* caps, uint32_t capsSize);

// Opens device `deviceId` as a stream, paused. `callback` receives kMomDone
// for every buffer handed back, with `instance` as given here.
tResult StreamOpen(tStreamHandle* stream, uint32_t deviceId, tDoneCallback callback, uintptr_t instance);
// Stops the stream (handing queued buffers back) and closes it.
tResult StreamClose(tStreamHandle stream);

// Sent at once, beside whatever the stream is playing. `message` packs status,
// data 1 and data 2 in bits 0-7, 8-15 and 16-23.
tResult OutShortMsg(tStreamHandle stream, uint32_t message);
// Left volume in the low word, right in the high word; 0xFFFF is full.
tResult OutSetVolume(tStreamHandle stream, uint32_t volume);

// `property` points at a tPropTempo or tPropTimeDiv chosen by `flags`. The
// time division can only be read.
tResult StreamProperty(tStreamHandle stream, void* property, uint32_t flags);

tResult OutPrepareHeader(tStreamHandle stream, tMidiHeader* header, uint32_t headerSize);
// Fails with kStillPlaying while the header is queued.
tResult OutUnprepareHeader(tStreamHandle stream, tMidiHeader* header, uint32_t headerSize);
tResult StreamOut(tStreamHandle stream, tMidiHeader* header, uint32_t headerSize);
tResult StreamRestart(tStreamHandle stream);
// Pauses, rewinds, and hands every queued buffer back through the callback
// (kHdrDone set, kHdrInQueue clear) before it returns.
tResult StreamStop(tStreamHandle stream);

// Test seam. Replaces the whole device list of the process with `devices`
// (device id = index) for streams opened from now on; opened streams then
// play on the software stream over the devices' sinks, on every platform.
// `clock` drives those streams (nullptr: the steady clock). Tests use a
// tRecordingMidiDevice as device 0 and a tVirtualStreamClock; see
// ScopedMidiDevices for the usual form.
void OverrideDevices(std::vector<std::shared_ptr<iMidiDevice>> devices,
                     std::shared_ptr<iStreamClock> clock = nullptr);
// Back to the platform's own devices.
void RestoreDevices();

class ScopedMidiDevices {
public:
    explicit ScopedMidiDevices(std::vector<std::shared_ptr<iMidiDevice>> devices,
                               std::shared_ptr<iStreamClock> clock = nullptr)
    {
        OverrideDevices(std::move(devices), std::move(clock));
    }
    ~ScopedMidiDevices() { RestoreDevices(); }
    ScopedMidiDevices(const ScopedMidiDevices&) = delete;
    ScopedMidiDevices& operator=(const ScopedMidiDevices&) = delete;
};

} // namespace midisys
