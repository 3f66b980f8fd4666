#pragma once

#include "sys/RecordFile.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace midisys {

// A Standard MIDI File of type 0, 480 ticks a quarter note, written as the
// events come. A stream hands its queued events over somewhat before their
// time, so events may arrive out of order by up to kReorderUs; they are kept
// that long and written in time order (events of one time in the order they
// came). Ticks count at the tempo in force, so each event lands on its time
// whatever tempo changes come between. Once a second of events (or of
// Flush calls) the events so far go to the disk in one write and the file is
// left whole (end of track, track length), so it is valid even if the
// program dies; Close makes it final. A write that fails (a full disk, a
// removed device or folder) leaves the file whole up to its last complete
// event, with its end of track and the length that goes with it.
//
// Threads: every call but IsOpen, WriteFailed and Error may wait on the
// disk; a recording makes them on its writer thread (see tRecordingFiles).
class tMidiFileWriter {
public:
    static constexpr uint16_t kTicksPerQuarter = 480;
    static constexpr uint32_t kDefaultTempo = 500000; // 120 bpm, as the format assumes
    static constexpr int64_t kReorderUs = 1000000;
    static constexpr int64_t kWholeEveryUs = 1000000;

    tMidiFileWriter() = default;
    ~tMidiFileWriter();
    tMidiFileWriter(const tMidiFileWriter&) = delete;
    tMidiFileWriter& operator=(const tMidiFileWriter&) = delete;

    // Creates (or empties) the file through the opener in force; time
    // startUs is tick 0. False with the reason in Error() when the file
    // cannot be written.
    bool Open(const std::filesystem::path& path, int64_t startUs);
    // The same with a file opened already (and not yet emptied).
    bool Open(std::unique_ptr<sys::iRecordFile> file, const std::filesystem::path& path, int64_t startUs);
    // A channel message packed as for OutShortMsg; anything that is not a
    // whole channel message (no status byte, a data byte above 127, system
    // messages) is left out.
    void AddShortMessage(int64_t timeUs, uint32_t message);
    // Microseconds per quarter note from timeUs on; a tempo equal to the one
    // in force is not written again.
    void AddTempo(int64_t timeUs, uint32_t microsecondsPerQuarter);
    // Time has come to nowUs: events old enough are placed, and the file is
    // left whole when a second has passed since it last was.
    void Flush(int64_t nowUs);
    // Writes what is pending, ends the track at endUs (or at its last event,
    // if later) and closes; false when anything failed on the way.
    bool Close(int64_t endUs);
    // Marks the file as failed with `why` (first reason wins), for a writer
    // that lost events on their way here. Writing goes on.
    void Fail(const std::string& why);

    bool IsOpen() const { return open_.load(); }
    // True once a write failed: nothing more goes into the file.
    bool WriteFailed() const { return writeFailed_.load(); }
    // Microseconds from tick 0 to the last event the file holds whole.
    int64_t KeptUs() const { return keptUs_.load(); }
    std::string Error() const;
    // Why a write failed, in a few words ("the disk is full"); empty while none did.
    std::string Reason() const;

private:
    struct tPending {
        int64_t timeUs;
        uint64_t order;
        std::vector<uint8_t> bytes; // a channel message or a whole meta event
        bool tempo;
        uint32_t tempoValue;
    };
    void AddLocked(int64_t timeUs, std::vector<uint8_t> bytes, bool tempo, uint32_t tempoValue);
    void PlaceLocked(int64_t upToUs);
    void EncodeEventLocked(int64_t timeUs, const std::vector<uint8_t>& bytes);
    // Writes the events encoded so far and an end of track `endDelta` ticks
    // after the last, then the track's length.
    bool WriteWholeLocked(uint64_t endDelta);
    double TickAtLocked(int64_t timeUs) const;
    // A controller value equal to the one last written on its channel says
    // nothing new: the output repeats it for late listeners, a file needs it
    // once.
    bool RepeatsControllerLocked(const std::vector<uint8_t>& bytes);
    void FailLocked(const char* what, int error);

    mutable std::mutex lock_;
    std::unique_ptr<sys::iRecordFile> file_;
    std::string shownPath_; // for messages
    bool failed_ = false;
    std::deque<tPending> pending_; // in time order (events of one time in the order they came)
    uint64_t order_ = 0;
    int64_t newestUs_ = 0;
    // The file's clock: ticks at anchorUs_, counted at tempo_ from there.
    int64_t startUs_ = 0;
    int64_t anchorUs_ = 0;
    double anchorTick_ = 0;
    uint32_t tempo_ = kDefaultTempo;
    uint32_t tempoAsked_ = kDefaultTempo; // the newest tempo given, written or pending
    int64_t lastUs_ = 0;
    uint64_t lastTick_ = 0;
    // On the disk: events up to diskEnd_ (track bytes, end of track left
    // out), followed by diskEndOfTrack_.
    uint64_t diskEnd_ = 0;
    std::vector<uint8_t> diskEndOfTrack_;
    int64_t diskLastUs_ = 0;
    // Encoded, not yet written: the bytes, where each event ends in them, and its time.
    std::vector<uint8_t> encoded_;
    std::vector<std::pair<size_t, int64_t>> encodedEnds_;
    int64_t lastWholeUs_ = 0;
    static constexpr uint8_t kResetAllControllers = 121;
    std::array<std::array<int16_t, 128>, 16> controllers_ = [] {
        std::array<std::array<int16_t, 128>, 16> unknown{};
        for (auto& channel : unknown)
            channel.fill(-1);
        return unknown;
    }();
    mutable std::mutex stateLock_; // never held across a write
    std::string error_;
    std::string reason_;
    std::atomic<bool> open_{false};
    std::atomic<bool> writeFailed_{false};
    std::atomic<int64_t> keptUs_{0};
};

// What a file of one track holds, for tests and measurements.
struct tMidiFileEvent {
    uint64_t tick = 0;
    std::vector<uint8_t> bytes; // status and data, or FF type length data for a meta event
};
struct tMidiFileContents {
    uint16_t format = 0;
    uint16_t tracks = 0;
    uint16_t division = 0;
    std::vector<tMidiFileEvent> events; // of the first track, end of track included
};
// False when the file is not a well-formed Standard MIDI File.
bool ReadMidiFile(const std::filesystem::path& path, tMidiFileContents& out);

// Microseconds from tick 0 to `tick` under the tempo events of `file`.
int64_t MidiFileTimeOfTick(const tMidiFileContents& file, uint64_t tick);

} // namespace midisys
