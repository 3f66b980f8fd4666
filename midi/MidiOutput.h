#pragma once

#include "midi/MidiSystem.h"
#include "sys/LockedFlag.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// A short message as the platform sends it: status in bits 0-7, data 1 in
// bits 8-15, data 2 in bits 16-23, zero above. Data bytes pass unmasked: the
// caller keeps them in 0..127.
struct MidiShortMessage {
    uint8_t status = 0;
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t zero = 0;

    static MidiShortMessage Make(uint8_t kind, uint8_t channel, uint8_t data1, uint8_t data2)
    {
        return {static_cast<uint8_t>((kind & 0xF0) | (channel & 0x0F)), data1, data2, 0};
    }
    uint32_t Value() const
    {
        return static_cast<uint32_t>(status) | static_cast<uint32_t>(data1) << 8 |
               static_cast<uint32_t>(data2) << 16;
    }
};

// The program's one MIDI output: one device opened as a stream, used both for
// immediate short messages and for the metronome, which cycles three queued
// buffers of twelve clicks that the stream's done callback hands straight
// back. The keyboard engine derives from it.
//
// Threads: sends, SetVolume and SetMetronomeTempo take no lock and may run on
// any thread beside the others; Open, Close and the metronome operations
// serialise on the port lock (recursive). The done callback never waits for
// the port lock while the running flag is clear, so a stop or close holding
// the lock never waits on it.
//
// Tests: the device list comes from the MIDI system layer; replace it with
// midisys::ScopedMidiDevices (a tRecordingMidiDevice as device 0 and a
// tVirtualStreamClock) and Open(0) opens the recording device.
class CMidiOutput {
public:
    static constexpr uint32_t kEventsPerBuffer = 12;
    static constexpr uint32_t kBufferCount = 3;
    static constexpr uint32_t kWordsPerEvent = 3;

    CMidiOutput();
    ~CMidiOutput();
    CMidiOutput(const CMidiOutput&) = delete;
    CMidiOutput& operator=(const CMidiOutput&) = delete;

    static uint32_t GetNumDevices();
    // Leaves `name` as it was when the id fails.
    static bool GetDeviceName(uint32_t deviceId, std::wstring& name);

    bool Open(uint32_t deviceId);
    // Open in two steps, for a caller that must not hold a lock of its own
    // while a device opens (the system's open limit, a SoundFont to load):
    // OpenStream opens a stream of the device and takes no lock (0 when it
    // fails); Adopt makes that stream the port's. Adopt refuses, closing the
    // stream, when the port is open already.
    midisys::tStreamHandle OpenStream(uint32_t deviceId);
    bool Adopt(midisys::tStreamHandle stream);
    bool Close();
    bool IsOpen() const { return open_.load() != 0; }

    bool SendShortMessage(uint8_t kind, uint8_t channel, uint8_t data1, uint8_t data2);
    bool SendNote(int32_t on, uint8_t channel, uint8_t note, uint8_t velocity);
    bool SendControlChange(uint8_t controller, uint8_t channel, uint8_t value);
    bool SendProgramChange(uint8_t channel, uint8_t program);
    bool Send14BitMessage(uint8_t kind, uint8_t channel, uint16_t value);
    bool SendPitchBend(uint8_t channel, uint16_t value);
    bool SetVolume(uint16_t left, uint16_t right);

    bool SetMetronomeTempo(uint16_t bpm);
    bool StartMetronome();
    bool StopMetronome();
    bool IsMetronomePlaying();
    // Time signature 0..3 = 1..4 beats per bar; any other value plays as 0.
    bool SetMetronomeSettings(uint32_t timeSignature, uint8_t downbeatNote, uint8_t upbeatNote,
                              uint8_t velocity);
    bool GetMetronomeSettings(uint32_t& timeSignature, uint8_t& downbeatNote, uint8_t& upbeatNote,
                              uint8_t& velocity);

protected:
    bool PrepareBuffer(uint32_t i);
    bool UnprepareBuffer(uint32_t i);
    bool QueueBuffer(uint32_t i);
    bool RestartStream();
    bool HaltStream();
    // Refills the events from the settings; false (nothing changed) while playing.
    bool RebuildBeatEvents();
    static void OnStreamDone(midisys::tStreamHandle stream, uint32_t message, uintptr_t instance,
                             uintptr_t param1, uintptr_t param2);

private:
    void RequeueBuffer(uint32_t i);

    CLockedFlag running_;
    std::atomic<int32_t> open_{0};
    // Read by the lock-free sends while Open and Close change it.
    std::atomic<midisys::tStreamHandle> stream_{0};
    std::recursive_mutex lock_;
    uint32_t events_[kBufferCount][kEventsPerBuffer * kWordsPerEvent] = {};
    midisys::tMidiHeader headers_[kBufferCount];
    CLockedFlag prepared_[kBufferCount];
    int32_t playing_ = 0;
    uint32_t timeSignature_ = 0;
    uint8_t downbeatNote_ = 40;
    uint8_t upbeatNote_ = 37;
    uint8_t velocity_ = 127;
    uint32_t beatTicks_ = 24;
};
