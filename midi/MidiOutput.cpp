/*
 * Drives one stream handle of the system MIDI layer: short messages, volume and a metronome. The
 * metronome is kBufferCount buffers of note-on clicks on channel index 9, each click beatTicks_
 * after the last. StartMetronome prepares and queues every buffer and restarts the stream. As each
 * buffer finishes, OnStreamDone unprepares, prepares and queues it again, until running_ is
 * cleared. lock_ is recursive because locked methods call other locked methods; running_ is how a
 * stop and the done callback agree without either blocking the other.
 */
#include "midi/MidiOutput.h"

#include <chrono>
#include <thread>

using namespace midisys;

namespace {

constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kControlChange = 0xB0;
constexpr uint8_t kProgramChange = 0xC0;
constexpr uint8_t kPitchBend = 0xE0;
constexpr uint8_t kPercussionChannel = 9;
// Each event is three 32-bit words: delta ticks, a zero word and the message.
constexpr uint32_t kBufferBytes = CMidiOutput::kEventsPerBuffer * CMidiOutput::kWordsPerEvent * 4;
constexpr uint32_t kDefaultBeatTicks = 24;

// How long the done callback lets the port lock's holder run before it tries
// the lock again.
constexpr auto kCallbackRetry = std::chrono::microseconds(100);

} // namespace

CMidiOutput::CMidiOutput()
{
    // Asked of the stream that is open now, i.e. none: the fallback is what
    // the beats use, and the software stream keeps 24 ticks per quarter.
    tPropTimeDiv div;
    // Only the low 16 bits are taken as ticks per quarter; 0 or a failed query gives 24.
    if (StreamProperty(stream_.load(), &div, kPropGet | kPropTimeDiv) == kNoError &&
        (div.timeDiv & 0xFFFF) != 0)
        beatTicks_ = div.timeDiv & 0xFFFF;
    else
        beatTicks_ = kDefaultBeatTicks;

    // Every click starts as a downbeat; RebuildBeatEvents writes the pattern from the settings.
    const uint32_t click =
        MidiShortMessage::Make(kNoteOn, kPercussionChannel, downbeatNote_, velocity_).Value();
    for (uint32_t b = 0; b < kBufferCount; ++b) {
        for (uint32_t j = 0; j < kEventsPerBuffer; ++j) {
            events_[b][j * kWordsPerEvent + 0] = beatTicks_;
            events_[b][j * kWordsPerEvent + 1] = 0;
            events_[b][j * kWordsPerEvent + 2] = click;
        }
        // Each header points into its own row of events_ and is marked full, so the whole buffer
        // plays. user holds the buffer index that OnStreamDone reads back.
        headers_[b].data = reinterpret_cast<uint8_t*>(events_[b]);
        headers_[b].bufferLength = kBufferBytes;
        headers_[b].bytesRecorded = kBufferBytes;
        headers_[b].user = b;
        headers_[b].flags = 0;
    }
    running_.Clear();
}

CMidiOutput::~CMidiOutput()
{
    if (IsOpen())
        Close();
}

uint32_t CMidiOutput::GetNumDevices()
{
    return OutGetNumDevs();
}

bool CMidiOutput::GetDeviceName(uint32_t deviceId, std::wstring& name)
{
    tMidiOutCaps caps;
    if (OutGetDevCaps(deviceId, &caps, sizeof caps) != kNoError)
        return false;
    name = caps.name;
    return true;
}

bool CMidiOutput::Open(uint32_t deviceId)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    // A live stream whose close fails is kept rather than lost.
    if (open_.load() && !Close())
        return false;
    tStreamHandle handle = 0;
    // this is passed as the callback instance, which is how OnStreamDone finds the object.
    if (StreamOpen(&handle, deviceId, &CMidiOutput::OnStreamDone, reinterpret_cast<uintptr_t>(this)) !=
        kNoError)
        return false;
    stream_.store(handle);
    open_.store(1);
    return true;
}

tStreamHandle CMidiOutput::OpenStream(uint32_t deviceId)
{
    tStreamHandle handle = 0;
    if (StreamOpen(&handle, deviceId, &CMidiOutput::OnStreamDone, reinterpret_cast<uintptr_t>(this)) !=
        kNoError)
        return 0;
    return handle;
}

bool CMidiOutput::Adopt(tStreamHandle stream)
{
    if (stream == 0)
        return false;
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The given stream is closed when one is already open, so the caller gives it up either way.
    if (open_.load()) {
        StreamClose(stream);
        return false;
    }
    stream_.store(stream);
    open_.store(1);
    return true;
}

bool CMidiOutput::Close()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The metronome is stopped first, so its buffers are unprepared before the stream goes.
    StopMetronome();
    if (StreamClose(stream_.load()) != kNoError)
        return false;
    open_.store(0);
    stream_.store(0);
    return true;
}

bool CMidiOutput::SendShortMessage(uint8_t kind, uint8_t channel, uint8_t data1, uint8_t data2)
{
    return OutShortMsg(stream_.load(), MidiShortMessage::Make(kind, channel, data1, data2).Value()) ==
           kNoError;
}

bool CMidiOutput::SendNote(int32_t on, uint8_t channel, uint8_t note, uint8_t velocity)
{
    return SendShortMessage(on ? kNoteOn : kNoteOff, channel, note, velocity);
}

bool CMidiOutput::SendControlChange(uint8_t controller, uint8_t channel, uint8_t value)
{
    return SendShortMessage(kControlChange, channel, controller, value);
}

bool CMidiOutput::SendProgramChange(uint8_t channel, uint8_t program)
{
    return SendShortMessage(kProgramChange, channel, program, 0);
}

bool CMidiOutput::Send14BitMessage(uint8_t kind, uint8_t channel, uint16_t value)
{
    // 8192 splits into data 1 = 0 and data 2 = 64.
    return SendShortMessage(kind, channel, static_cast<uint8_t>(value & 0x7F),
                            static_cast<uint8_t>((value >> 7) & 0x7F));
}

bool CMidiOutput::SendPitchBend(uint8_t channel, uint16_t value)
{
    return Send14BitMessage(kPitchBend, channel, value);
}

bool CMidiOutput::SetVolume(uint16_t left, uint16_t right)
{
    return OutSetVolume(stream_.load(), static_cast<uint32_t>(left) | static_cast<uint32_t>(right) << 16) ==
           kNoError;
}

bool CMidiOutput::SetMetronomeTempo(uint16_t bpm)
{
    if (bpm == 0)
        return false;
    tPropTempo tempo;
    // 120 bpm gives 500000 µs per quarter.
    tempo.tempo = 60000000u / bpm;
    return StreamProperty(stream_.load(), &tempo, kPropSet | kPropTempo) == kNoError;
}

bool CMidiOutput::StartMetronome()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    StopMetronome();
    bool queued = true;
    // Queuing stops at the first failure; StopMetronome below then unprepares whatever was
    // prepared.
    for (uint32_t i = 0; i < kBufferCount && queued; ++i)
        queued = PrepareBuffer(i) && QueueBuffer(i);
    // running_ is set before the restart, so buffers that finish at once are queued again.
    if (queued && RestartStream()) {
        playing_ = 1;
        return true;
    }
    StopMetronome();
    return false;
}

bool CMidiOutput::StopMetronome()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (!HaltStream())
        return false;
    playing_ = 0;
    return true;
}

bool CMidiOutput::IsMetronomePlaying()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return playing_ != 0;
}

bool CMidiOutput::SetMetronomeSettings(uint32_t timeSignature, uint8_t downbeatNote, uint8_t upbeatNote,
                                       uint8_t velocity)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    const bool wasPlaying = playing_ != 0;
    if (wasPlaying)
        StopMetronome();
    bool result = false;
    // When the stop failed, playing_ is still set: the settings stay unchanged and the result is
    // false.
    if (playing_ == 0) {
        timeSignature_ = timeSignature;
        downbeatNote_ = downbeatNote;
        upbeatNote_ = upbeatNote;
        velocity_ = velocity;
        result = RebuildBeatEvents();
    }
    if (wasPlaying)
        StartMetronome();
    return result;
}

bool CMidiOutput::GetMetronomeSettings(uint32_t& timeSignature, uint8_t& downbeatNote, uint8_t& upbeatNote,
                                       uint8_t& velocity)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    timeSignature = timeSignature_;
    downbeatNote = downbeatNote_;
    upbeatNote = upbeatNote_;
    velocity = velocity_;
    return true;
}

bool CMidiOutput::PrepareBuffer(uint32_t i)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OutPrepareHeader(stream_.load(), &headers_[i], sizeof(tMidiHeader)) != kNoError)
        return false;
    prepared_[i].Set();
    return true;
}

bool CMidiOutput::UnprepareBuffer(uint32_t i)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (OutUnprepareHeader(stream_.load(), &headers_[i], sizeof(tMidiHeader)) != kNoError)
        return false;
    prepared_[i].Clear();
    return true;
}

bool CMidiOutput::QueueBuffer(uint32_t i)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return StreamOut(stream_.load(), &headers_[i], sizeof(tMidiHeader)) == kNoError;
}

bool CMidiOutput::RestartStream()
{
    running_.Set();
    return StreamRestart(stream_.load()) == kNoError;
}

bool CMidiOutput::HaltStream()
{
    // Cleared first, so the buffers the stop hands back are not queued again.
    running_.Clear();
    if (StreamStop(stream_.load()) != kNoError)
        return false;
    for (uint32_t i = 0; i < kBufferCount; ++i) {
        if (prepared_[i].Get())
            UnprepareBuffer(i);
    }
    return true;
}

bool CMidiOutput::RebuildBeatEvents()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (playing_)
        return false;
    // timeSignature_ 0 to 3 gives 1 to 4 beats; anything higher gives 1, so every click is a
    // downbeat. With 3, events 0, 4, 8… of each buffer are downbeats.
    const uint32_t beats = timeSignature_ <= 3 ? timeSignature_ + 1 : 1;
    for (uint32_t b = 0; b < kBufferCount; ++b) {
        for (uint32_t j = 0; j < kEventsPerBuffer; ++j) {
            const uint8_t note = j % beats == 0 ? downbeatNote_ : upbeatNote_;
            events_[b][j * kWordsPerEvent + 2] =
                MidiShortMessage::Make(kNoteOn, kPercussionChannel, note, velocity_).Value();
        }
    }
    return true;
}

void CMidiOutput::OnStreamDone(tStreamHandle, uint32_t message, uintptr_t instance, uintptr_t param1,
                               uintptr_t)
{
    // Only buffer-done messages that carry both the instance and a header are handled.
    if (message != kMomDone || instance == 0 || param1 == 0)
        return;
    auto* self = reinterpret_cast<CMidiOutput*>(instance);
    const uintptr_t i = reinterpret_cast<const tMidiHeader*>(param1)->user;
    if (i >= kBufferCount)
        return;
    // A cleared flag means a stop is under way, and the buffer must not go back in.
    if (!self->running_.Get())
        return;
    self->RequeueBuffer(static_cast<uint32_t>(i));
}

void CMidiOutput::RequeueBuffer(uint32_t i)
{
    // Never block on the port lock: whoever holds it may be stopping the
    // stream and waiting for this very thread. Such a holder has cleared the
    // running flag first, so give up as soon as it is clear.
    std::unique_lock<std::recursive_mutex> g(lock_, std::defer_lock);
    while (!g.try_lock()) {
        if (!running_.Get())
            return;
        std::this_thread::sleep_for(kCallbackRetry);
    }
    // A stop may have come and gone while we waited.
    if (!running_.Get())
        return;
    // A finished buffer is unprepared and prepared again before it is queued.
    if (UnprepareBuffer(i) && PrepareBuffer(i))
        QueueBuffer(i);
}
