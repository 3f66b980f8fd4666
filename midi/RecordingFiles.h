#pragma once

#include "midi/MidiEventObserver.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace midisys {

// Whether this platform has an embedded synth to record a WAV file with
// (one translation unit per platform).
bool EmbeddedSynthForWav();

class iMidiSink;
class tMidiFileWriter;
class tWavWriter;

// The files of a recording (melodeck-cli play --record-wav/--record-midi, the
// desktop program's File > Record...): opened before anything plays, fed
// while it plays, made whole however it ends.
//
// Threads: what the output plays reaches the files through the observer,
// which hands every event to a bounded queue and never waits; a writer
// thread of the recording's own writes the MIDI file, and the WAV file's
// frames go through the synth's tRecordThread. A full queue loses the
// event and says so in the file's error. A write that fails leaves its file
// whole up to what it holds, and is told the moment it happens (see
// SetOnFailure); playing goes on. Open, Close and the setters are for one
// controlling thread; Failure may be asked from any thread at any time.
class tRecordingFiles {
public:
    tRecordingFiles();
    ~tRecordingFiles();
    tRecordingFiles(const tRecordingFiles&) = delete;
    tRecordingFiles& operator=(const tRecordingFiles&) = delete;

    // Whether a WAV file can be recorded here at all: it needs the embedded
    // synth, which a system without a SoundFont lacks.
    static bool CanRenderWav();
    // For tests: CanRenderWav answers `can` while this lives (a platform
    // without the embedded synth, say).
    class ScopedWavRendering {
    public:
        explicit ScopedWavRendering(bool can);
        ~ScopedWavRendering();
        ScopedWavRendering(const ScopedWavRendering&) = delete;
        ScopedWavRendering& operator=(const ScopedWavRendering&) = delete;
    };

    // Empty paths are left out. Nothing is changed until every file can be
    // written; on failure only the files this call created are removed.
    // Empty on success, else what went wrong.
    std::string Open(const std::filesystem::path& wavPath, const std::filesystem::path& midiPath);
    // The WAV file for the synth to play into; nullptr without one.
    std::shared_ptr<tWavWriter> Wav() const { return wav_; }
    // For a program whose output is any device: a silent embedded synth of
    // the recording's own hears what the output hears and plays into the
    // WAV file in real time. Empty on success (or without a WAV file).
    std::string RenderWavFromEvents();
    // What to observe the MIDI output with: `also` (may be nullptr), the MIDI
    // file and the silent synth. nullptr when there is none of them.
    std::shared_ptr<iMidiEventObserver> Observer(std::shared_ptr<iMidiEventObserver> also);
    // Makes Observer(also) the process's event observer; the MIDI file and
    // the silent synth start from the output's state in force then (program,
    // controllers such as balance and the effect, pitch bend, volume).
    void Observe(std::shared_ptr<iMidiEventObserver> also);
    // Called once, on the recording's writer thread, the moment a file first
    // fails, with what happened; it must not wait on the caller of Close.
    void SetOnFailure(std::function<void(const std::string&)> onFailure);
    // What failed so far (first failure), empty while all is well. Never
    // waits on a disk.
    std::string Failure() const;
    bool IsOpen() const;
    // Makes both files whole and closes them; empty on success, else what
    // was kept of each failed file and why ("take.wav: kept 0:42 of 1:10:
    // the disk is full"). Safe to call while the output still plays (late
    // events are left out) and twice.
    std::string Close();
    // Closes and removes the files that this take created, for a recording
    // that never started.
    void Discard();

    // Events lost to a full queue.
    uint64_t LostEvents() const;

    // How many events the queue holds (tests lower it).
    static constexpr size_t kQueueEvents = 8192;

private:
    struct tTap;
    struct tQueue;
    void StartWriter();
    void RunWriter();
    void DrainQueue();
    void CheckFailures();
    std::string FailureOf(bool wav) const;

    std::shared_ptr<tWavWriter> wav_;
    std::shared_ptr<tMidiFileWriter> midi_;
    std::filesystem::path wavPath_, midiPath_;
    bool wavCreated_ = false, midiCreated_ = false;
    std::shared_ptr<tTap> tap_;
    std::shared_ptr<tQueue> queue_;
    int64_t startUs_ = 0;
    std::thread writer_;
    std::atomic<bool> stopWriter_{false};
    bool observing_ = false;
    mutable std::mutex failureLock_; // never held across a write
    std::string failure_;
    std::function<void(const std::string&)> onFailure_;
    bool wavReported_ = false, midiReported_ = false; // writer thread's
};

} // namespace midisys
