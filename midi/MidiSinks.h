#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Where the software stream's messages end up, and the device list entries
// that make them.
namespace midisys {

class iStreamClock;

// One open output. Calls are serialised by the stream.
class iMidiSink {
public:
    virtual ~iMidiSink() = default;
    // A message to go out now. `message` as for OutShortMsg; `timeUs` is the
    // stream clock's time now.
    virtual bool Send(uint32_t message, int64_t timeUs) = 0;
    // Left volume in the low word, right in the high word. False where the
    // output has no volume of its own.
    virtual bool SetVolume(uint32_t volume, int64_t timeUs) = 0;

    // A queued event of the stream, due at `dueUs` on the stream clock and
    // handed over LeadUs() before that. A sink that keeps time itself (the
    // synth places events on its samples) asks for them early; one that
    // sends at once takes them at their time, like Send.
    virtual bool SendAt(uint32_t message, int64_t dueUs) { return Send(message, dueUs); }
    virtual int64_t LeadUs() const { return 0; }
    // The stream stopped: events handed over early and not yet played go.
    virtual void DropScheduled() {}
    // The clock the stream's player keeps, given the one it would keep
    // otherwise: a sink whose frames are its clock answers with its own.
    virtual std::shared_ptr<iStreamClock> PlayerClock(std::shared_ptr<iStreamClock> base) { return base; }
};

// One entry of the device list.
class iMidiDevice {
public:
    virtual ~iMidiDevice() = default;
    virtual std::wstring Name() const = 0;
    virtual bool IsSynth() const { return false; }
    // nullptr when the device cannot be opened.
    virtual std::shared_ptr<iMidiSink> Open() = 0;
};

class tWavWriter;

// The embedded synth as a device of its own that also plays everything into
// `wav` (and, without a sound card, into `wav` alone, in real time). nullptr
// where there is no embedded synth: no SoundFont installed (on Windows, none
// beside the program).
std::shared_ptr<iMidiDevice> RecordingSynthDevice(std::shared_ptr<tWavWriter> wav);

// An embedded synth that sounds nothing and plays into `wav` alone, in real
// time, whatever the output device is. nullptr where there is no embedded
// synth.
std::shared_ptr<iMidiSink> RecordingSynthTap(std::shared_ptr<tWavWriter> wav);

// Swallows everything.
class tNullMidiSink : public iMidiSink {
public:
    bool Send(uint32_t, int64_t) override { return true; }
    bool SetVolume(uint32_t, int64_t) override { return true; }
};

class tNullMidiDevice : public iMidiDevice {
public:
    std::wstring Name() const override { return L"Null output"; }
    std::shared_ptr<iMidiSink> Open() override { return std::make_shared<tNullMidiSink>(); }
};

// What a recording sink saw, shared by the test and every sink of the device.
struct tRecordedMessage {
    enum class tKind { ShortMessage, Volume };
    tKind kind = tKind::ShortMessage;
    uint32_t value = 0; // packed message or volume
    int64_t timeUs = 0;

    uint8_t Status() const { return static_cast<uint8_t>(value & 0xFF); }
    uint8_t Data1() const { return static_cast<uint8_t>((value >> 8) & 0xFF); }
    uint8_t Data2() const { return static_cast<uint8_t>((value >> 16) & 0xFF); }
    bool operator==(const tRecordedMessage&) const = default;
};

class tMidiRecording {
public:
    void Add(const tRecordedMessage& m);
    std::vector<tRecordedMessage> Messages() const;
    // Only the short messages whose status byte is `status`.
    std::vector<tRecordedMessage> WithStatus(uint8_t status) const;
    size_t Size() const;
    void Clear();
    // For real-thread tests: waits until at least `count` messages are in.
    bool WaitForSize(size_t count, int timeoutMs) const;

private:
    mutable std::mutex lock_;
    mutable std::condition_variable added_;
    std::vector<tRecordedMessage> messages_;
};

class tRecordingMidiSink : public iMidiSink {
public:
    tRecordingMidiSink(std::shared_ptr<tMidiRecording> recording, bool hasVolume)
        : recording_(std::move(recording)), hasVolume_(hasVolume)
    {
    }
    bool Send(uint32_t message, int64_t timeUs) override;
    bool SetVolume(uint32_t volume, int64_t timeUs) override;

private:
    std::shared_ptr<tMidiRecording> recording_;
    bool hasVolume_;
};

class tRecordingMidiDevice : public iMidiDevice {
public:
    explicit tRecordingMidiDevice(std::shared_ptr<tMidiRecording> recording,
                                  std::wstring name = L"Recording output", bool hasVolume = true)
        : recording_(std::move(recording)), name_(std::move(name)), hasVolume_(hasVolume)
    {
    }
    std::wstring Name() const override { return name_; }
    std::shared_ptr<iMidiSink> Open() override;
    // Makes the following opens fail (or succeed again).
    void SetFailOpen(bool fail);
    int OpenCount() const;

private:
    std::shared_ptr<tMidiRecording> recording_;
    std::wstring name_;
    bool hasVolume_;
    mutable std::mutex lock_;
    bool failOpen_ = false;
    int opens_ = 0;
};

} // namespace midisys
