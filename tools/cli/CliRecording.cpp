/*
 * Manages the WAV and MIDI recording files of play. Open creates whichever writers have a path,
 * and Wav hands the WAV writer to the synth. Observer wraps any other observer in
 * tMidiFileObserver, so each message, click and tempo change is also written to the MIDI file,
 * stamped on the steady stream clock. Close, which the destructor also runs, finishes both files.
 */
#include "tools/cli/CliRecording.h"

#include "midi/MidiFile.h"
#include "midi/StreamClock.h"
#include "midi/WavFile.h"

namespace cli {

namespace {

// Everything that reaches the output, at its time on the streams' clock
// (a click at the time it is due, which is when it sounds).
class tMidiFileObserver : public midisys::iMidiEventObserver {
public:
    tMidiFileObserver(std::shared_ptr<midisys::tMidiFileWriter> file,
                      std::shared_ptr<midisys::iMidiEventObserver> also)
        : file_(std::move(file)), also_(std::move(also))
    {
    }
    // A live message has no time of its own, so it takes the stream clock's current time; a click
    // takes its due time instead.
    void OnShortMessage(uint32_t message) override
    {
        if (file_)
            file_->AddShortMessage(Now(), message);
        if (also_)
            also_->OnShortMessage(message);
    }
    void OnStreamEvent(uint32_t message, int64_t dueUs) override
    {
        if (file_)
            file_->AddShortMessage(dueUs, message);
        if (also_)
            also_->OnStreamEvent(message, dueUs);
    }
    void OnVolume(uint32_t volume) override
    {
        // The device's volume is no MIDI message: it stays out of the file.
        if (also_)
            also_->OnVolume(volume);
    }
    void OnTempo(uint32_t microsecondsPerQuarter) override
    {
        if (file_)
            file_->AddTempo(Now(), microsecondsPerQuarter);
        if (also_)
            also_->OnTempo(microsecondsPerQuarter);
    }

private:
    static int64_t Now() { return midisys::SteadyStreamClock()->NowUs(); }

    std::shared_ptr<midisys::tMidiFileWriter> file_;
    std::shared_ptr<midisys::iMidiEventObserver> also_;
};

} // namespace

tRecordingFiles::tRecordingFiles() = default;

tRecordingFiles::~tRecordingFiles()
{
    Close();
}

std::string tRecordingFiles::Open(const std::string& wavPath, const std::string& midiPath)
{
    wavPath_ = wavPath;
    midiPath_ = midiPath;
    if (!wavPath.empty()) {
        auto wav = std::make_shared<midisys::tWavWriter>(48000);
        if (!wav->Open(wavPath))
            return "cannot write " + wavPath + ": " + wav->Error();
        wav_ = std::move(wav);
    }
    if (!midiPath.empty()) {
        auto midi = std::make_shared<midisys::tMidiFileWriter>();
        // Opened with the stream clock's current time, the same clock that every event is stamped
        // with.
        if (!midi->Open(midiPath, midisys::SteadyStreamClock()->NowUs())) {
            // Closes the WAV file that was already opened, so a failed MIDI open leaves no file
            // half-made and open.
            Close();
            return "cannot write " + midiPath + ": " + midi->Error();
        }
        midi_ = std::move(midi);
    }
    return {};
}

std::shared_ptr<midisys::iMidiEventObserver>
tRecordingFiles::Observer(std::shared_ptr<midisys::iMidiEventObserver> also)
{
    // Without a MIDI file, the caller's observer, possibly nullptr, is used as it is.
    if (!midi_)
        return also;
    return std::make_shared<tMidiFileObserver>(midi_, std::move(also));
}

std::string tRecordingFiles::Close()
{
    std::string problem;
    if (wav_ && wav_->IsOpen() && !wav_->Close())
        problem = wav_->Error();
    // Both files are closed even when the first fails, and the WAV file's error is the one
    // reported.
    if (midi_ && midi_->IsOpen() && !midi_->Close(midisys::SteadyStreamClock()->NowUs()) && problem.empty())
        problem = midi_->Error();
    return problem;
}

} // namespace cli
