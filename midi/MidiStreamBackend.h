#pragma once

#include "midi/MidiSystem.h"

#include <memory>

// Inside the MIDI system layer: what a backend provides behind a handle.
namespace midisys {

class iMidiSink;

class iMidiStream {
public:
    virtual ~iMidiStream() = default;
    // Called once, after the handle has left the table.
    virtual tResult Close() = 0;
    virtual tResult ShortMsg(uint32_t message) = 0;
    virtual tResult SetVolume(uint32_t volume) = 0;
    virtual tResult Property(void* property, uint32_t flags) = 0;
    virtual tResult Prepare(tMidiHeader* header) = 0;
    virtual tResult Unprepare(tMidiHeader* header) = 0;
    virtual tResult Out(tMidiHeader* header) = 0;
    virtual tResult Restart() = 0;
    virtual tResult Stop() = 0;
    // True on the thread that runs this stream's done callbacks.
    virtual bool OnCallbackThread() const = 0;
};

// The software stream: plays queued buffers into `sink` on its own thread.
std::shared_ptr<iMidiStream> OpenSoftStream(std::shared_ptr<iMidiSink> sink,
                                            std::shared_ptr<iStreamClock> clock, tStreamHandle handle,
                                            tDoneCallback callback, uintptr_t instance);

// Capabilities of a device list entry; the name is cut to 31 characters.
void FillCaps(const iMidiDevice& device, tMidiOutCaps& caps);

// The platform's own devices; one translation unit per platform.
namespace platform {
uint32_t NumDevices();
tResult DevCaps(uint32_t deviceId, tMidiOutCaps& caps);
tResult Open(uint32_t deviceId, tStreamHandle handle, tDoneCallback callback, uintptr_t instance,
             std::shared_ptr<iMidiStream>& stream);
} // namespace platform

} // namespace midisys
