/*
 * Opens a WAV and/or MIDI recording file, feeds both while the output plays, and closes them whole
 * however the take ends. Open creates every requested file before either writer is built, gives
 * both writers one start time, and starts a writer thread. The observer from Observer or Observe
 * pushes MIDI file events into a lock-free bounded queue and plays every event at once into a
 * silent synth tap that renders the WAV file. Every 20 ms the writer thread drains the queue into
 * the MIDI writer, flushes it and reports each file's first write failure. RenderWavFromEvents
 * must come before Observer or Observe, which capture the tap as it is then, and Close removes the
 * observer, drops the synth, joins the writer and drains what is left.
 */
#include "midi/RecordingFiles.h"

#include "midi/MidiFile.h"
#include "midi/MidiSinks.h"
#include "midi/RecordQueue.h"
#include "midi/StreamClock.h"
#include "midi/WavFile.h"
#include "sys/RecordFile.h"
#include "sys/Text.h"

#include <chrono>
#include <cstdio>
#include <system_error>

namespace midisys {

// The silent synth, which Close takes away from observers still under way.
struct tRecordingFiles::tTap {
    // Guards `synth` so that Close can take it away while output threads are inside With.
    std::mutex lock;
    std::shared_ptr<iMidiSink> synth;

    // Runs `f` under the lock only while a synth is present; once Close has swapped it out, late
    // events are skipped without error.
    template <typename F> void With(F f)
    {
        std::lock_guard<std::mutex> g(lock);
        if (synth)
            f(*synth);
    }
};

namespace {

// Often enough that the MIDI file's once-a-second flush keeps its time,
// seldom enough to cost nothing.
constexpr auto kWriterPause = std::chrono::milliseconds(20);

// `value` is a short message, or microseconds per quarter note when `tempo` is set.
struct tEvent {
    int64_t timeUs = 0;
    uint32_t value = 0;
    bool tempo = false;
};

int64_t Now()
{
    return SteadyStreamClock()->NowUs();
}

std::string Shown(const std::filesystem::path& path)
{
    return text::ShownUtf8(text::PathShown(path));
}

// m:ss, or h:mm:ss from an hour on.
std::string Clock(int64_t us)
{
    // Negative times count as 0; 75 s gives "1:15" and 3725 s gives "1:02:05".
    const int64_t s = std::max<int64_t>(us, 0) / 1000000;
    char out[32];
    if (s >= 3600)
        std::snprintf(out, sizeof out, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(out, sizeof out, "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    return out;
}

} // namespace

struct tRecordingFiles::tQueue {
    explicit tQueue(size_t size) : events(size) {}
    tRecordQueue<tEvent> events;
    // Events refused by a full queue; only a running total, so relaxed adds suffice.
    std::atomic<uint64_t> lost{0};

    void Push(const tEvent& e)
    {
        // A full queue drops the event instead of waiting, so the output's thread never blocks
        // here.
        if (!events.TryPush(e))
            lost.fetch_add(1, std::memory_order_relaxed);
    }
};

namespace {

// Everything that reaches the output, at its time on the streams' clock
// (a click at the time it is due, which is when it sounds). The MIDI file's
// events go into the queue; the silent synth is played at once (no disk).
class tRecordingObserver : public iMidiEventObserver {
public:
    using tTapCall = std::function<void(const std::function<void(iMidiSink&)>&)>;
    // `push_` holds its own reference to the queue; with a null queue, `hasFile_` stays false and
    // keeps `push_` from ever dereferencing it.
    template <typename Q>
    tRecordingObserver(std::shared_ptr<Q> queue, std::shared_ptr<iMidiEventObserver> also, tTapCall tap)
        : push_([queue](const tEvent& e) { queue->Push(e); }), hasFile_(queue != nullptr),
          also_(std::move(also)), tap_(std::move(tap))
    {
    }
    void OnShortMessage(uint32_t message) override
    {
        // One time for both, so the file and the synth place the message at the same moment.
        const int64_t now = Now();
        if (hasFile_)
            push_({now, message, false});
        if (tap_)
            tap_([&](iMidiSink& synth) { synth.Send(message, now); });
        if (also_)
            also_->OnShortMessage(message);
    }
    // The due time, not now, so a scheduled event lands where it sounds.
    void OnStreamEvent(uint32_t message, int64_t dueUs) override
    {
        if (hasFile_)
            push_({dueUs, message, false});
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
    // Tempo goes into the file only; the synth is not told.
    void OnTempo(uint32_t microsecondsPerQuarter) override
    {
        if (hasFile_)
            push_({Now(), microsecondsPerQuarter, true});
        if (also_)
            also_->OnTempo(microsecondsPerQuarter);
    }

private:
    std::function<void(const tEvent&)> push_;
    bool hasFile_;
    std::shared_ptr<iMidiEventObserver> also_;
    tTapCall tap_;
};

} // namespace

tRecordingFiles::tRecordingFiles() = default;

tRecordingFiles::~tRecordingFiles()
{
    Close();
}

std::string tRecordingFiles::Open(const std::filesystem::path& wavPath, const std::filesystem::path& midiPath)
{
    // Also refuses while a writer thread from an earlier Open has not yet been joined by Close.
    if (IsOpen() || writer_.joinable())
        return "a recording is open already";
    // Both files open, unchanged, before either is emptied: a file that
    // cannot be written costs the other nothing.
    const sys::tRecordFileOpener opener = sys::RecordFileOpener();
    std::unique_ptr<sys::iRecordFile> wavFile, midiFile;
    wavCreated_ = midiCreated_ = false;
    std::string problem;
    // `std::tie` yields tuples of references, so `file` and `created` write through to the locals
    // and the members; an empty path is skipped, and after the first problem no further file is
    // opened.
    for (auto [path, file, created] :
         {std::tie(wavPath, wavFile, wavCreated_), std::tie(midiPath, midiFile, midiCreated_)}) {
        if (path.empty() || !problem.empty())
            continue;
        int error = 0;
        // `created` says whether this call made a new file, which decides whether Discard may
        // remove it.
        file = opener(path, error, created);
        if (!file)
            problem = "cannot write " + Shown(path) + ": " + sys::DescribeFileError(error);
    }
    // Stored even on failure, so Discard knows which paths to remove.
    wavPath_ = wavPath;
    midiPath_ = midiPath;
    startUs_ = Now();
    if (problem.empty() && wavFile) {
        auto wav = std::make_shared<tWavWriter>(48000);
        if (wav->Open(std::move(wavFile), wavPath)) {
            // One timeline for both files: the synth that plays into the
            // WAV file starts a little later, after its SoundFont loaded.
            wav->SetTimelineStart(startUs_);
            wav_ = std::move(wav);
        } else
            problem = "cannot write " + Shown(wavPath) + ": " + wav->Error();
    }
    if (problem.empty() && midiFile) {
        auto midi = std::make_shared<tMidiFileWriter>();
        if (midi->Open(std::move(midiFile), midiPath, startUs_))
            midi_ = std::move(midi);
        else
            problem = "cannot write " + Shown(midiPath) + ": " + midi->Error();
    }
    // Each opened file is closed unwritten; Discard then closes a writer already built and removes
    // only the files this call created. The writer thread has not started yet.
    if (!problem.empty()) {
        for (auto* file : {&wavFile, &midiFile})
            if (*file)
                (*file)->Close();
        Discard();
        return problem;
    }
    // Only the MIDI file needs the queue; the WAV file is fed through the synth tap.
    if (midi_)
        queue_ = std::make_shared<tQueue>(kQueueEvents);
    StartWriter();
    return {};
}

namespace {

// -1: as the platform says; else what a test put in place.
std::atomic<int> wavRendering{-1};

} // namespace

bool tRecordingFiles::CanRenderWav()
{
    // 1 or 0 set by ScopedWavRendering overrides the platform; -1 defers to it.
    const int forced = wavRendering.load();
    return forced >= 0 ? forced != 0 : EmbeddedSynthForWav();
}

tRecordingFiles::ScopedWavRendering::ScopedWavRendering(bool can)
{
    wavRendering = can ? 1 : 0;
}

tRecordingFiles::ScopedWavRendering::~ScopedWavRendering()
{
    wavRendering = -1;
}

std::string tRecordingFiles::RenderWavFromEvents()
{
    if (!wav_)
        return {};
    auto synth = CanRenderWav() ? RecordingSynthTap(wav_) : nullptr;
    if (!synth)
        return "a WAV recording needs the embedded synth, and there is none here (no General MIDI SoundFont "
               "installed)";
    // Observer captures `tap_` when it is built, so this must run before Observer or Observe.
    tap_ = std::make_shared<tTap>();
    tap_->synth = std::move(synth);
    return {};
}

std::shared_ptr<iMidiEventObserver> tRecordingFiles::Observer(std::shared_ptr<iMidiEventObserver> also)
{
    // With neither a MIDI file nor a synth, `also` passes through unchanged, possibly as nullptr.
    if (!queue_ && !tap_)
        return also;
    tRecordingObserver::tTapCall tap;
    if (tap_)
        tap = [t = tap_](const std::function<void(iMidiSink&)>& f) { t->With(f); };
    if (queue_)
        return std::make_shared<tRecordingObserver>(queue_, std::move(also), std::move(tap));
    return std::make_shared<tRecordingObserver>(std::shared_ptr<tQueue>(), std::move(also), std::move(tap));
}

void tRecordingFiles::Observe(std::shared_ptr<iMidiEventObserver> also)
{
    observing_ = true;
    // The state in force goes into the file at `startUs_`, so it opens the file, and into the
    // synth at once; a negative volume leaves the synth's volume as it is.
    SetEventObserver(Observer(std::move(also)), [this](const tOutputState& state) {
        const int64_t now = Now();
        const std::vector<uint32_t> messages = state.Messages();
        if (queue_)
            for (uint32_t m : messages)
                queue_->Push({startUs_, m, false});
        if (tap_)
            tap_->With([&](iMidiSink& synth) {
                if (state.volume >= 0)
                    synth.SetVolume(static_cast<uint32_t>(state.volume), now);
                for (uint32_t m : messages)
                    synth.Send(m, now);
            });
    });
}

void tRecordingFiles::SetOnFailure(std::function<void(const std::string&)> onFailure)
{
    std::lock_guard<std::mutex> g(failureLock_);
    onFailure_ = std::move(onFailure);
}

std::string tRecordingFiles::Failure() const
{
    std::lock_guard<std::mutex> g(failureLock_);
    return failure_;
}

uint64_t tRecordingFiles::LostEvents() const
{
    return queue_ ? queue_->lost.load() : 0;
}

bool tRecordingFiles::IsOpen() const
{
    return (wav_ && wav_->IsOpen()) || (midi_ && midi_->IsOpen());
}

void tRecordingFiles::StartWriter()
{
    // Cleared first, or the `true` left by an earlier Close would end the new thread at once.
    stopWriter_ = false;
    writer_ = std::thread([this] { RunWriter(); });
}

void tRecordingFiles::RunWriter()
{
    // The flag is read only between rounds, so Close drains again after the join for what the last
    // round missed.
    while (!stopWriter_.load()) {
        std::this_thread::sleep_for(kWriterPause);
        DrainQueue();
        if (midi_)
            midi_->Flush(Now());
        CheckFailures();
    }
}

void tRecordingFiles::DrainQueue()
{
    if (!queue_ || !midi_)
        return;
    tEvent e;
    while (queue_->events.TryPop(e)) {
        if (e.tempo)
            midi_->AddTempo(e.timeUs, e.value);
        else
            midi_->AddShortMessage(e.timeUs, e.value);
    }
}

std::string tRecordingFiles::FailureOf(bool wav) const
{
    // WAV time is frames × 1,000,000 / sample rate: 2,016,000 frames at 48,000 Hz give 42,000,000
    // µs, shown as "0:42".
    const int64_t keptUs =
        wav ? static_cast<int64_t>(wav_->FramesWritten() * 1000000 / wav_->SampleRate()) : midi_->KeptUs();
    return (wav ? wav_->Error() : midi_->Error()) + " (" + Clock(keptUs) + " kept)";
}

void tRecordingFiles::CheckFailures()
{
    std::string news;
    // The reported flags make each file's failure news go out once only.
    if (wav_ && !wavReported_ && wav_->WriteFailed()) {
        wavReported_ = true;
        news = FailureOf(true);
    }
    if (midi_ && !midiReported_ && midi_->WriteFailed()) {
        midiReported_ = true;
        news += (news.empty() ? "" : "; ") + FailureOf(false);
    }
    if (news.empty())
        return;
    std::function<void(const std::string&)> tell;
    {
        std::lock_guard<std::mutex> g(failureLock_);
        failure_ += (failure_.empty() ? "" : "; ") + news;
        // The callback is copied under the lock and called after it is released, so it may call
        // Failure or SetOnFailure without deadlock.
        tell = onFailure_;
    }
    if (tell)
        tell(news);
}

std::string tRecordingFiles::Close()
{
    if (observing_) {
        SetEventObserver(nullptr);
        observing_ = false;
    }
    // The synth goes before the file it plays into: its last frames are
    // written as it goes.
    if (tap_) {
        std::shared_ptr<iMidiSink> synth;
        {
            std::lock_guard<std::mutex> g(tap_->lock);
            // Swapped out under the lock and destroyed outside it, so the synth's last writes into
            // the WAV file never hold up observers; they now skip.
            synth.swap(tap_->synth);
        }
        synth.reset();
        tap_.reset();
    }
    // The end of the take, used for the "of" length in the summary and for closing the MIDI file.
    const int64_t endUs = Now();
    if (writer_.joinable()) {
        stopWriter_ = true;
        writer_.join();
    }
    // Only the writer thread consumed the queue; after the join this thread takes what is left.
    DrainQueue();
    std::string problem;
    // A file without an error adds nothing; a failed write reports what was kept of the take and
    // why, and any other error goes in as it stands.
    const auto add = [&](const std::filesystem::path& path, bool failed, int64_t keptUs,
                         const std::string& reason, const std::string& error) {
        if (error.empty())
            return;
        std::string line = Shown(path.filename()) + ": ";
        if (failed)
            line += "kept " + Clock(keptUs) + " of " + Clock(endUs - startUs_) + ": " + reason;
        else
            line += error;
        problem += (problem.empty() ? "" : "; ") + line;
    };
    if (wav_ && wav_->IsOpen()) {
        // Closed before WriteFailed is read, so a failure while finishing the file counts too.
        wav_->Close();
        add(wavPath_, wav_->WriteFailed(),
            static_cast<int64_t>(wav_->FramesWritten() * 1000000 / wav_->SampleRate()),
            wav_->Reason().empty() ? wav_->Error() : wav_->Reason(), wav_->Error());
    }
    if (midi_ && midi_->IsOpen()) {
        // Lost events become the MIDI file's error, so they show in the summary.
        if (const uint64_t lost = LostEvents())
            midi_->Fail("the disk fell behind: " + std::to_string(lost) + " events were lost");
        midi_->Close(endUs);
        add(midiPath_, midi_->WriteFailed(), midi_->KeptUs(),
            midi_->Reason().empty() ? midi_->Error() : midi_->Reason(), midi_->Error());
    }
    // Releasing everything lets a later Open start afresh.
    wav_.reset();
    midi_.reset();
    queue_.reset();
    return problem;
}

void tRecordingFiles::Discard()
{
    // Read before Close and cleared after, so a second Discard removes nothing; removal errors are
    // ignored.
    const bool wavCreated = wavCreated_, midiCreated = midiCreated_;
    Close();
    wavCreated_ = midiCreated_ = false;
    std::error_code ignored;
    if (wavCreated)
        std::filesystem::remove(wavPath_, ignored);
    if (midiCreated)
        std::filesystem::remove(midiPath_, ignored);
}

} // namespace midisys
