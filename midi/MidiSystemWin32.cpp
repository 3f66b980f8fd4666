/*
 * Lists, describes and opens output devices on Windows, and builds the two synth factories used
 * for recording. Device ids below SynthCount go to a software stream over the embedded synth. Any
 * other id becomes a tWinmmStream on the WinMM id shifted down by that count. A caller prepares
 * each header, sends it with Out, and unprepares it after its done callback. lock_ serialises
 * those three calls over the platform records, while done callbacks arrive on a WinMM thread
 * through Trampoline.
 */
#include "midi/FluidSynthSink.h"
#include "midi/MidiSinks.h"
#include "midi/MidiStreamBackend.h"

#include <windows.h>

#include <mmsystem.h>

#include <cstring>
#include <mutex>

// Windows has MIDI streams of its own: every call on a system device maps onto WinMM. Before those,
// as device 0, comes the embedded synth (where its SoundFont is beside the program) on our software
// stream, as on Linux: the system's own wavetable synth answers 100 ms and more late. Our headers
// carry a MIDIHDR of the platform's in `reserved` from prepare to unprepare; its user value points
// back at ours so the done callback can hand our header on.
namespace midisys::platform {

namespace {

// Set as the division when a stream opens, and Property refuses to change it, so tick deltas in
// our headers are read at 24 to the quarter note.
constexpr DWORD kTicksPerQuarter = 24;

uint32_t FlagsFrom(DWORD f)
{
    // Each WinMM bit maps to ours one by one and any other bit is dropped: MHDR_DONE|MHDR_PREPARED
    // becomes kHdrDone|kHdrPrepared.
    return ((f & MHDR_DONE) ? kHdrDone : 0) | ((f & MHDR_PREPARED) ? kHdrPrepared : 0) |
           ((f & MHDR_INQUEUE) ? kHdrInQueue : 0);
}

// Set while a done callback runs, so a close from inside it can be refused.
thread_local const void* gInCallbackOf = nullptr;

// One WinMM stream. handle_, callback_ and instance_ are handed back unchanged with every done
// callback.
class tWinmmStream : public iMidiStream {
public:
    tWinmmStream(tStreamHandle handle, tDoneCallback callback, uintptr_t instance)
        : handle_(handle), callback_(callback), instance_(instance)
    {
    }

    tResult OpenDevice(uint32_t deviceId)
    {
        UINT device = deviceId;
        // this is the callback instance, so the object has to outlive the WinMM stream; Open hands
        // it out in a shared_ptr. On failure the WinMM code is returned and stream_ stays null.
        const MMRESULT r = midiStreamOpen(&stream_, &device, 1, reinterpret_cast<DWORD_PTR>(&Trampoline),
                                          reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        if (r != MMSYSERR_NOERROR)
            return r;
        // Beats are 24 ticks to the quarter note everywhere; the platform's
        // own default division is not relied on.
        MIDIPROPTIMEDIV div{sizeof(MIDIPROPTIMEDIV), kTicksPerQuarter};
        midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(&div), MIDIPROP_SET | MIDIPROP_TIMEDIV);
        return kNoError;
    }

    tResult Close() override
    {
        // Stopping first hands queued headers back before the close. A failed close keeps stream_,
        // so Close can be called again.
        midiStreamStop(stream_);
        const MMRESULT r = midiStreamClose(stream_);
        if (r != MMSYSERR_NOERROR)
            return r;
        stream_ = nullptr;
        return kNoError;
    }

    tResult ShortMsg(uint32_t message) override
    {
        // Short messages go straight to the stream handle used as an output handle, outside the
        // queued headers.
        return midiOutShortMsg(reinterpret_cast<HMIDIOUT>(stream_), message);
    }

    tResult SetVolume(uint32_t volume) override
    {
        return midiOutSetVolume(reinterpret_cast<HMIDIOUT>(stream_), volume);
    }

    tResult Property(void* property, uint32_t flags) override
    {
        // which is the property id with the set and get bits removed. Setting the division is
        // refused, so the 24-tick rule holds.
        const uint32_t which = flags & ~(kPropSet | kPropGet);
        if ((flags & kPropSet) && which == kPropTimeDiv)
            return kNotSupported;
        uint32_t record[2];
        // Copied through a local array so property needs no particular alignment; a size other
        // than 8 gives kInvalidParam.
        std::memcpy(record, property, sizeof record);
        if (record[0] != sizeof record)
            return kInvalidParam;
        // Both platform records are a size and one DWORD, like ours.
        static_assert(sizeof(MIDIPROPTEMPO) == 8 && sizeof(MIDIPROPTIMEDIV) == 8);
        DWORD native[2] = {record[0], record[1]};
        DWORD nativeFlags = ((flags & kPropSet) ? MIDIPROP_SET : 0) |
                            ((flags & kPropGet) ? MIDIPROP_GET : 0) |
                            (which == kPropTempo     ? MIDIPROP_TEMPO
                             : which == kPropTimeDiv ? MIDIPROP_TIMEDIV
                                                     : 0);
        const MMRESULT r = midiStreamProperty(stream_, reinterpret_cast<LPBYTE>(native), nativeFlags);
        if (r != MMSYSERR_NOERROR)
            return r;
        // Only the value comes back; the size the caller gave is kept, so a get fills in
        // record[1].
        record[1] = native[1];
        std::memcpy(property, record, sizeof record);
        return kNoError;
    }

    tResult Prepare(tMidiHeader* h) override
    {
        std::lock_guard<std::mutex> g(lock_);
        // Preparing twice is harmless: a header that already has a platform record is left as it
        // is.
        if (h->reserved)
            return kNoError;
        // nothrow turns a failed allocation into kNoMemory rather than an exception.
        auto* mh = new (std::nothrow) MIDIHDR{};
        if (!mh)
            return kNoMemory;
        mh->lpData = reinterpret_cast<LPSTR>(h->data);
        mh->dwBufferLength = h->bufferLength;
        mh->dwBytesRecorded = h->bytesRecorded;
        mh->dwUser = reinterpret_cast<DWORD_PTR>(h);
        const MMRESULT r = midiOutPrepareHeader(reinterpret_cast<HMIDIOUT>(stream_), mh, sizeof(MIDIHDR));
        if (r != MMSYSERR_NOERROR) {
            // If WinMM refuses, the record is freed and h->reserved stays null, so the header
            // still counts as unprepared.
            delete mh;
            return r;
        }
        h->reserved = mh;
        h->flags = FlagsFrom(mh->dwFlags);
        return kNoError;
    }

    tResult Unprepare(tMidiHeader* h) override
    {
        std::lock_guard<std::mutex> g(lock_);
        auto* mh = static_cast<MIDIHDR*>(h->reserved);
        // A header that was never prepared unprepares without a call.
        if (!mh)
            return kNoError;
        const MMRESULT r = midiOutUnprepareHeader(reinterpret_cast<HMIDIOUT>(stream_), mh, sizeof(MIDIHDR));
        // On refusal the record and flags are kept, so the call can be repeated later.
        if (r != MMSYSERR_NOERROR)
            return r;
        h->reserved = nullptr;
        h->flags &= ~kHdrPrepared;
        delete mh;
        return kNoError;
    }

    tResult Out(tMidiHeader* h) override
    {
        std::lock_guard<std::mutex> g(lock_);
        auto* mh = static_cast<MIDIHDR*>(h->reserved);
        if (!mh)
            return kUnprepared;
        // bytesRecorded is read again on every send, so one prepared header can be refilled with a
        // new length, but never beyond its buffer.
        if (h->bytesRecorded > h->bufferLength)
            return kInvalidParam;
        mh->dwBytesRecorded = h->bytesRecorded;
        const MMRESULT r = midiStreamOut(stream_, mh, sizeof(MIDIHDR));
        if (r == MMSYSERR_NOERROR)
            h->flags = FlagsFrom(mh->dwFlags);
        return r;
    }

    tResult Restart() override { return midiStreamRestart(stream_); }
    tResult Stop() override { return midiStreamStop(stream_); }
    // True only inside this stream's own done callback, not in another stream's.
    bool OnCallbackThread() const override { return gInCallbackOf == this; }

private:
    static void CALLBACK Trampoline(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        auto* self = reinterpret_cast<tWinmmStream*>(instance);
        // Open, close and every message other than MOM_DONE are ignored, as are headers with no
        // link back to ours.
        if (!self || message != MOM_DONE || param1 == 0)
            return;
        auto* mh = reinterpret_cast<MIDIHDR*>(param1);
        auto* h = reinterpret_cast<tMidiHeader*>(mh->dwUser);
        if (!h)
            return;
        // Flags are refreshed before the user callback, so it already sees the done bit.
        h->flags = FlagsFrom(mh->dwFlags);
        gInCallbackOf = self;
        // The first parameter is the address of our header, not of WinMM's.
        self->callback_(self->handle_, kMomDone, self->instance_, reinterpret_cast<uintptr_t>(h), 0);
        gInCallbackOf = nullptr;
    }

    const tStreamHandle handle_;
    const tDoneCallback callback_;
    const uintptr_t instance_;
    HMIDISTRM stream_ = nullptr;
    std::mutex lock_; // over the headers' platform records
};

// 1 where the embedded synth leads the list, else 0: the system's devices
// follow it, each at its WinMM id plus this.
uint32_t SynthCount()
{
    return FindSynthSoundFont().empty() ? 0 : 1;
}

} // namespace

uint32_t NumDevices()
{
    // With a SoundFont and two WinMM outputs this gives 3: id 0 is the synth, and ids 1 and 2 are
    // WinMM ids 0 and 1.
    return SynthCount() + midiOutGetNumDevs();
}

tResult DevCaps(uint32_t deviceId, tMidiOutCaps& caps)
{
    const uint32_t synths = SynthCount();
    if (deviceId < synths) {
        // Describes a temporary synth device; nothing is opened.
        FillCaps(tFluidSynthDevice(), caps);
        return kNoError;
    }
    MIDIOUTCAPSW native{};
    const MMRESULT r = midiOutGetDevCapsW(deviceId - synths, &native, sizeof native);
    if (r != MMSYSERR_NOERROR)
        return r;
    // Reset first, so any field not set below keeps its default.
    caps = tMidiOutCaps{};
    caps.manufacturer = native.wMid;
    caps.product = native.wPid;
    caps.driverVersion = native.vDriverVersion;
    // Measured within the array, so a name without a terminator is cut at the array's end.
    caps.name.assign(native.szPname, wcsnlen(native.szPname, std::size(native.szPname)));
    caps.technology = native.wTechnology;
    caps.voices = native.wVoices;
    caps.notes = native.wNotes;
    caps.channelMask = native.wChannelMask;
    caps.support = native.dwSupport;
    return kNoError;
}

tResult Open(uint32_t deviceId, tStreamHandle handle, tDoneCallback callback, uintptr_t instance,
             std::shared_ptr<iMidiStream>& stream)
{
    const uint32_t synths = SynthCount();
    if (deviceId < synths) {
        // A synth that cannot be opened reports kAllocated.
        std::shared_ptr<iMidiSink> sink = tFluidSynthDevice().Open();
        if (!sink)
            return kAllocated;
        stream = OpenSoftStream(std::move(sink), nullptr, handle, callback, instance);
        return kNoError;
    }
    auto s = std::make_shared<tWinmmStream>(handle, callback, instance);
    const tResult r = s->OpenDevice(deviceId - synths);
    // stream is assigned only after the device opened; on failure the caller's pointer is
    // untouched and s is destroyed.
    if (r != kNoError)
        return r;
    stream = std::move(s);
    return kNoError;
}

} // namespace midisys::platform

namespace midisys {

std::shared_ptr<iMidiDevice> RecordingSynthDevice(std::shared_ptr<tWavWriter> wav)
{
    // nullptr without a SoundFont; otherwise a synth device that carries wav as its record option.
    if (FindSynthSoundFont().empty())
        return nullptr;
    tFluidSynthSink::tOptions options;
    options.record = std::move(wav);
    return std::make_shared<tFluidSynthDevice>(options);
}

std::shared_ptr<iMidiSink> RecordingSynthTap(std::shared_ptr<tWavWriter> wav)
{
    if (FindSynthSoundFont().empty())
        return nullptr;
    tFluidSynthSink::tOptions options;
    // Unlike the device above, audio output is switched off and the synth is built at once, so a
    // SoundFont that fails to load gives nullptr here rather than at Open.
    options.audioOutput = false;
    options.record = std::move(wav);
    auto synth = std::make_shared<tFluidSynthSink>(options);
    if (!synth->Loaded())
        return nullptr;
    return synth;
}

} // namespace midisys
