#include "midi/RecordingFiles.h"

#include "midi/MidiFile.h"
#include "midi/MidiSinks.h"
#include "midi/StreamClock.h"
#include "midi/WavFile.h"
#include "sys/Text.h"

#include <functional>
#include <mutex>

namespace midisys {

// The silent synth, which Close takes away from observers still under way.
struct tRecordingFiles::tTap {
    std::mutex lock;
    std::shared_ptr<iMidiSink> synth;

    template <typename F> void With(F f)
    {
        std::lock_guard<std::mutex> g(lock);
        if (synth)
            f(*synth);
    }
};

namespace {

int64_t Now()
{
    return SteadyStreamClock()->NowUs();
}

// Everything that reaches the output, at its time on the streams' clock
// (a click at the time it is due, which is when it sounds).
class tRecordingObserver : public iMidiEventObserver {
public:
    tRecordingObserver(std::shared_ptr<tMidiFileWriter> file, std::shared_ptr<iMidiEventObserver> also,
                       std::function<void(const std::function<void(iMidiSink&)>&)> tap)
        : file_(std::move(file)), also_(std::move(also)), tap_(std::move(tap))
    {
    }
    void OnShortMessage(uint32_t message) override
    {
        const int64_t now = Now();
        if (file_)
            file_->AddShortMessage(now, message);
        if (tap_)
            tap_([&](iMidiSink& synth) { synth.Send(message, now); });
        if (also_)
            also_->OnShortMessage(message);
    }
    void OnStreamEvent(uint32_t message, int64_t dueUs) override
    {
        if (file_)
            file_->AddShortMessage(dueUs, message);
        if (tap_)
            tap_([&](iMidiSink& synth) { synth.SendAt(message, dueUs); });
        if (also_)
            also_->OnStreamEvent(message, dueUs);
    }
    void OnVolume(uint32_t volume) override
    {
        // The device's volume is no MIDI message: it stays out of the file,
        // but the synth plays as loud as the output.
        if (tap_)
            tap_([&](iMidiSink& synth) { synth.SetVolume(volume, Now()); });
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
    std::shared_ptr<tMidiFileWriter> file_;
    std::shared_ptr<iMidiEventObserver> also_;
    std::function<void(const std::function<void(iMidiSink&)>&)> tap_;
};

} // namespace

tRecordingFiles::tRecordingFiles() = default;

tRecordingFiles::~tRecordingFiles()
{
    Close();
}

std::string tRecordingFiles::Open(const std::filesystem::path& wavPath, const std::filesystem::path& midiPath)
{
    if (!wavPath.empty()) {
        auto wav = std::make_shared<tWavWriter>(48000);
        if (!wav->Open(wavPath))
            return "cannot write " + text::ShownUtf8(text::PathShown(wavPath)) + ": " + wav->Error();
        wav_ = std::move(wav);
    }
    if (!midiPath.empty()) {
        auto midi = std::make_shared<tMidiFileWriter>();
        if (!midi->Open(midiPath, Now())) {
            Close();
            return "cannot write " + text::ShownUtf8(text::PathShown(midiPath)) + ": " + midi->Error();
        }
        midi_ = std::move(midi);
    }
    return {};
}

std::string tRecordingFiles::RenderWavFromEvents()
{
    if (!wav_)
        return {};
    auto synth = RecordingSynthTap(wav_);
    if (!synth)
        return "a WAV recording needs the embedded synth, and there is none here (no General MIDI SoundFont "
               "installed)";
    tap_ = std::make_shared<tTap>();
    tap_->synth = std::move(synth);
    return {};
}

std::shared_ptr<iMidiEventObserver> tRecordingFiles::Observer(std::shared_ptr<iMidiEventObserver> also)
{
    if (!midi_ && !tap_)
        return also;
    std::function<void(const std::function<void(iMidiSink&)>&)> tap;
    if (tap_)
        tap = [t = tap_](const std::function<void(iMidiSink&)>& f) { t->With(f); };
    return std::make_shared<tRecordingObserver>(midi_, std::move(also), std::move(tap));
}

bool tRecordingFiles::IsOpen() const
{
    return (wav_ && wav_->IsOpen()) || (midi_ && midi_->IsOpen());
}

std::string tRecordingFiles::Close()
{
    // The synth goes before the file it plays into.
    if (tap_) {
        std::shared_ptr<iMidiSink> synth;
        {
            std::lock_guard<std::mutex> g(tap_->lock);
            synth.swap(tap_->synth);
        }
        synth.reset();
        tap_.reset();
    }
    std::string problem;
    if (wav_ && wav_->IsOpen() && !wav_->Close())
        problem = wav_->Error();
    if (midi_ && midi_->IsOpen() && !midi_->Close(Now()) && problem.empty())
        problem = midi_->Error();
    return problem;
}

} // namespace midisys
