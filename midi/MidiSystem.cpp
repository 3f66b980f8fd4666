/*
 * Routes every stream call by handle. A process-wide registry maps handles to backend streams and
 * holds the test override of the device list. StreamOpen picks the backend (the software stream
 * over a device's sink when overridden, the platform's otherwise) and registers it under a fresh
 * handle. Every other call looks the handle up, checks its arguments and forwards. Accepted short
 * messages, volumes and tempo sets are reported to the event observer when one exists. The
 * registry lock is held only around table reads and writes, not while a stream opens, closes or
 * sends.
 */
#include "midi/MidiSystem.h"

#include "midi/MidiEventObserver.h"
#include "midi/MidiSinks.h"
#include "midi/MidiStreamBackend.h"
#include "midi/StreamClock.h"

#include <map>
#include <mutex>

// The portable front of the layer: the handle table, the test seam, and the
// argument checks every backend would repeat.
namespace midisys {

namespace {

struct tRegistry {
    std::mutex lock;
    std::map<tStreamHandle, std::shared_ptr<iMidiStream>> streams;
    // Starts at 1 so that 0 never names a stream, and only grows, so handles are never reused.
    tStreamHandle nextHandle = 1;
    bool overridden = false;
    std::vector<std::shared_ptr<iMidiDevice>> devices;
    std::shared_ptr<iStreamClock> clock;
};

tRegistry& Registry()
{
    // Constructed on first use; C++ makes this initialisation thread-safe.
    static tRegistry r;
    return r;
}

std::shared_ptr<iMidiStream> Find(tStreamHandle handle)
{
    tRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    auto it = r.streams.find(handle);
    // Returns a shared_ptr copy, so the stream stays alive for the caller's call even if
    // StreamClose erases it meanwhile.
    return it == r.streams.end() ? nullptr : it->second;
}

bool HeaderUsable(const tMidiHeader* header, uint32_t headerSize)
{
    // The size check refuses a caller whose header layout differs from this one's.
    return header != nullptr && headerSize == sizeof(tMidiHeader);
}

} // namespace

// Only streams opened later use these devices; streams already in the table keep their sinks.
void OverrideDevices(std::vector<std::shared_ptr<iMidiDevice>> devices, std::shared_ptr<iStreamClock> clock)
{
    tRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.overridden = true;
    r.devices = std::move(devices);
    r.clock = std::move(clock);
}

void RestoreDevices()
{
    tRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.overridden = false;
    r.devices.clear();
    r.clock.reset();
}

uint32_t OutGetNumDevs()
{
    tRegistry& r = Registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        // While overridden the list size is the answer, even zero; the platform is not asked.
        if (r.overridden)
            return static_cast<uint32_t>(r.devices.size());
    }
    return platform::NumDevices();
}

tResult OutGetDevCaps(uint32_t deviceId, tMidiOutCaps* caps, uint32_t capsSize)
{
    if (caps == nullptr || capsSize != sizeof(tMidiOutCaps))
        return kInvalidParam;
    tRegistry& r = Registry();
    std::shared_ptr<iMidiDevice> device;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (r.overridden) {
            // A null entry counts as a bad id, just like an index past the end.
            if (deviceId >= r.devices.size() || !r.devices[deviceId])
                return kBadDeviceId;
            device = r.devices[deviceId];
        }
    }
    // Device stays empty only when not overridden.
    if (!device)
        return platform::DevCaps(deviceId, *caps);
    FillCaps(*device, *caps);
    return kNoError;
}

tResult StreamOpen(tStreamHandle* stream, uint32_t deviceId, tDoneCallback callback, uintptr_t instance)
{
    if (stream == nullptr || callback == nullptr)
        return kInvalidParam;
    tRegistry& r = Registry();
    tStreamHandle handle;
    bool overridden;
    std::shared_ptr<iMidiDevice> device;
    std::shared_ptr<iStreamClock> clock;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // The handle is taken even if the open then fails. For example, a failed open consumes 3
        // and the next success gets 4.
        handle = r.nextHandle++;
        overridden = r.overridden;
        if (overridden) {
            if (deviceId >= r.devices.size() || !r.devices[deviceId])
                return kBadDeviceId;
            device = r.devices[deviceId];
            clock = r.clock;
        }
    }
    std::shared_ptr<iMidiStream> opened;
    if (overridden) {
        std::shared_ptr<iMidiSink> sink = device->Open();
        // A device that refuses to open, such as a tRecordingMidiDevice after SetFailOpen(true),
        // gives kAllocated.
        if (!sink)
            return kAllocated;
        opened = OpenSoftStream(std::move(sink), std::move(clock), handle, callback, instance);
    } else {
        const tResult res = platform::Open(deviceId, handle, callback, instance, opened);
        if (res != kNoError)
            return res;
    }
    {
        std::lock_guard<std::mutex> g(r.lock);
        // Published only after a successful open; until then calls with this handle get
        // kInvalidHandle.
        r.streams.emplace(handle, std::move(opened));
    }
    *stream = handle;
    return kNoError;
}

tResult StreamClose(tStreamHandle stream)
{
    tRegistry& r = Registry();
    std::shared_ptr<iMidiStream> s;
    {
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.streams.find(stream);
        if (it == r.streams.end())
            return kInvalidHandle;
        // A stream cannot wait for its own callback to end.
        if (it->second->OnCallbackThread())
            return kError;
        // Removed under the lock so new calls stop finding it. Calls already holding a copy from
        // Find keep the object alive.
        s = std::move(it->second);
        r.streams.erase(it);
    }
    // Runs outside the lock and only once, since the entry is gone.
    return s->Close();
}

tResult OutShortMsg(tStreamHandle stream, uint32_t message)
{
    auto s = Find(stream);
    const tResult res = s ? s->ShortMsg(message) : kInvalidHandle;
    // The observer sees only messages the backend accepted.
    if (res == kNoError)
        if (auto observer = EventObserver())
            observer->OnShortMessage(message);
    return res;
}

tResult OutSetVolume(tStreamHandle stream, uint32_t volume)
{
    auto s = Find(stream);
    const tResult res = s ? s->SetVolume(volume) : kInvalidHandle;
    if (res == kNoError)
        if (auto observer = EventObserver())
            observer->OnVolume(volume);
    return res;
}

tResult StreamProperty(tStreamHandle stream, void* property, uint32_t flags)
{
    auto s = Find(stream);
    if (!s)
        return kInvalidHandle;
    // The handle is checked first, so a stale handle with a null property gives kInvalidHandle.
    if (property == nullptr)
        return kInvalidParam;
    const tResult res = s->Property(property, flags);
    // Only the exact set-tempo flags notify; a tempo get, or any other flag combined in, does not.
    if (res == kNoError && flags == (kPropSet | kPropTempo))
        if (auto observer = EventObserver())
            observer->OnTempo(static_cast<const tPropTempo*>(property)->tempo);
    return res;
}

tResult OutPrepareHeader(tStreamHandle stream, tMidiHeader* header, uint32_t headerSize)
{
    auto s = Find(stream);
    if (!s)
        return kInvalidHandle;
    // Header problems are reported only once the handle has been found.
    return HeaderUsable(header, headerSize) ? s->Prepare(header) : kInvalidParam;
}

tResult OutUnprepareHeader(tStreamHandle stream, tMidiHeader* header, uint32_t headerSize)
{
    auto s = Find(stream);
    if (!s)
        return kInvalidHandle;
    return HeaderUsable(header, headerSize) ? s->Unprepare(header) : kInvalidParam;
}

tResult StreamOut(tStreamHandle stream, tMidiHeader* header, uint32_t headerSize)
{
    auto s = Find(stream);
    if (!s)
        return kInvalidHandle;
    return HeaderUsable(header, headerSize) ? s->Out(header) : kInvalidParam;
}

tResult StreamRestart(tStreamHandle stream)
{
    auto s = Find(stream);
    return s ? s->Restart() : kInvalidHandle;
}

tResult StreamStop(tStreamHandle stream)
{
    auto s = Find(stream);
    return s ? s->Stop() : kInvalidHandle;
}

} // namespace midisys
