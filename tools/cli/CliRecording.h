#pragma once

#include "midi/MidiEventObserver.h"

#include <memory>
#include <string>

namespace midisys {
class tMidiFileWriter;
class tWavWriter;
} // namespace midisys

namespace cli {

// The files of play --record-wav and --record-midi: opened before anything
// plays, fed while it plays, made whole however play ends.
class tRecordingFiles {
public:
    tRecordingFiles();
    ~tRecordingFiles();
    tRecordingFiles(const tRecordingFiles&) = delete;
    tRecordingFiles& operator=(const tRecordingFiles&) = delete;

    // Empty paths are left out. Empty on success, else what went wrong.
    std::string Open(const std::string& wavPath, const std::string& midiPath);
    // The WAV file for the synth to play into; nullptr without one.
    std::shared_ptr<midisys::tWavWriter> Wav() const { return wav_; }
    // What to observe the MIDI output with: `also` (may be nullptr) and the
    // MIDI file. nullptr when there is neither.
    std::shared_ptr<midisys::iMidiEventObserver> Observer(std::shared_ptr<midisys::iMidiEventObserver> also);
    // Makes both files whole and closes them; empty on success. Safe to call
    // while the output still plays (late events are left out) and twice.
    std::string Close();

private:
    std::string wavPath_;
    std::string midiPath_;
    std::shared_ptr<midisys::tWavWriter> wav_;
    std::shared_ptr<midisys::tMidiFileWriter> midi_;
};

} // namespace cli
