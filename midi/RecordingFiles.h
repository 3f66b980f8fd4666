#pragma once

#include "midi/MidiEventObserver.h"

#include <filesystem>
#include <memory>
#include <string>

namespace midisys {

class iMidiSink;
class tMidiFileWriter;
class tWavWriter;

// The files of a recording (melodeck-cli play --record-wav/--record-midi, the
// desktop program's File > Record...): opened before anything plays, fed
// while it plays, made whole however it ends.
class tRecordingFiles {
public:
    tRecordingFiles();
    ~tRecordingFiles();
    tRecordingFiles(const tRecordingFiles&) = delete;
    tRecordingFiles& operator=(const tRecordingFiles&) = delete;

    // Empty paths are left out. Empty on success, else what went wrong.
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
    bool IsOpen() const;
    // Makes both files whole and closes them; empty on success. Safe to call
    // while the output still plays (late events are left out) and twice.
    std::string Close();

private:
    struct tTap;

    std::shared_ptr<tWavWriter> wav_;
    std::shared_ptr<tMidiFileWriter> midi_;
    std::shared_ptr<tTap> tap_;
};

} // namespace midisys
