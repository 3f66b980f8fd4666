#include "midi/FluidSynthSink.h"

#include "midi/PlayerThread.h"
#include "midi/RecordThread.h"
#include "midi/ServerStream.h"
#include "midi/WavFile.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace midisys {

namespace {

// Headroom for a full chord; FluidSynth's own default (0.2) is rather quiet.
constexpr double kFullGain = 0.5;
constexpr int kPeriods = 2;
// Where no sound server answers, FluidSynth's own ALSA driver plays to the
// card. JACK is left out, as it waits for a server that may not exist.
constexpr const char* kFallbackDriver = "alsa";
// Half a 16-bit step: a tail this quiet is silence on any output.
constexpr float kSilentLevel = 1.5e-5f;
// Frames are the clock: set when the stream (re)starts, and after that the
// times the stream measures only steer it when they part from it by more
// than kDriftUs for kDriftHoldUs of audio: a card whose clock runs apart
// from the monotonic one. A burst of requests, a late timing update or an
// underrun's gap makes the measured time wander for a while; following
// that would move every click after it. A drift is followed by slewing, a
// kFollowUs-th of the distance per microsecond and never faster than
// kSlewPpm, so that beats stretch a little and nothing jumps, until the two
// clocks agree within kDriftSettledUs again.
constexpr int64_t kDriftUs = 3000;
constexpr int64_t kDriftSettledUs = 500;
constexpr int64_t kDriftHoldUs = 3000000;
constexpr double kFollowUs = 5e6;
constexpr double kSlewPpm = 1000;
constexpr int64_t kJumpUs = 50000;
constexpr int64_t kCardHoldUs = 2000000;

// FluidSynth logs through one process-wide function. While a synth is being
// set up its messages are gathered so the caller can say in one line why
// something failed; outside that only errors reach stderr.
thread_local std::string* gCapture = nullptr;

void OnFluidLog(int level, const char* message, void*)
{
    if (gCapture) {
        if (level <= FLUID_ERR && message) {
            if (!gCapture->empty())
                gCapture->append("; ");
            gCapture->append(message);
        }
        return;
    }
    if (level <= FLUID_ERR && message)
        std::fprintf(stderr, "fluidsynth: %s\n", message);
}

void InstallFluidLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, OnFluidLog, nullptr);
    });
}

class tCapture {
public:
    tCapture() { gCapture = &text; }
    ~tCapture() { gCapture = nullptr; }
    std::string text;
};

thread_local tSynthOpenReport gLastReport;

} // namespace

tSynthOpenReport LastSynthOpenReport()
{
    return gLastReport;
}

// A RIFF file of SoundFont (or DLS) kind. Looked at here rather than through
// fluid_is_soundfont, whose DLS probe leaks on a broken file.
static bool LooksLikeSoundFont(const std::string& path)
{
    unsigned char head[12] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
           (std::memcmp(head + 8, "sfbk", 4) == 0 || std::memcmp(head + 8, "DLS ", 4) == 0);
}

std::vector<std::string> SynthSoundFontCandidates()
{
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};
}

std::string FindSynthSoundFont()
{
    for (const std::string& path : SynthSoundFontCandidates()) {
        if (LooksLikeSoundFont(path))
            return path;
    }
    return {};
}

namespace {

// FluidSynth renders in blocks of this many frames and applies what it is
// told at the start of the next block.
constexpr int kBlockFrames = 64;

void Apply(fluid_synth_t* s, uint32_t message)
{
    const int status = static_cast<int>(message & 0xFF);
    const int chan = status & 0x0F;
    const int d1 = static_cast<int>((message >> 8) & 0xFF);
    const int d2 = static_cast<int>((message >> 16) & 0xFF);
    // The synth checks ranges itself; a refused message (a note off for a
    // note that is not sounding, say) is still a delivered one.
    switch (status & 0xF0) {
    case 0x80:
        fluid_synth_noteoff(s, chan, d1);
        break;
    case 0x90:
        fluid_synth_noteon(s, chan, d1, d2);
        break;
    case 0xA0:
        fluid_synth_key_pressure(s, chan, d1, d2);
        break;
    case 0xB0:
        fluid_synth_cc(s, chan, d1, d2);
        break;
    case 0xC0:
        fluid_synth_program_change(s, chan, d1);
        break;
    case 0xD0:
        fluid_synth_channel_pressure(s, chan, d1);
        break;
    case 0xE0:
        fluid_synth_pitch_bend(s, chan, (d1 & 0x7F) | (d2 & 0x7F) << 7);
        break;
    default:
        break; // not a channel message; a synth has no use for it
    }
}

struct tScheduled {
    int64_t dueUs;
    uint64_t order;
    uint32_t message;
};

struct tPlaced {
    int64_t frame;
    uint32_t message;
};

} // namespace

struct tFluidSynthSink::tImpl : iAudioSource {
    ~tImpl() override { Shutdown(); }

    bool Setup(const tOptions& options, std::string& why);
    void Shutdown();
    fluid_synth_t* NewSynth(fluid_settings_t*& settings, const tOptions& options, bool effects,
                            const std::string& font, std::string& why);

    // Everything below runs on whichever one thread renders: the card's, the
    // stand-in's or RenderFloat's caller.
    void Render(int frames, float* left, float* right) override;
    void PlaysAt(int64_t playsAtUs, bool restart) override;
    bool Silent() override;
    void TakeDueEvents(int64_t beforeFrame);
    void RenderTimedTrack(int64_t endFrame);
    void RunStandIn();
    static int OnCardPeriod(void* data, int len, int nfx, float* fx[], int nout, float* out[]);

    double rate = 48000;
    fluid_settings_t* liveSettings = nullptr;
    fluid_settings_t* timedSettings = nullptr;
    fluid_synth_t* live = nullptr;  // messages sent now
    fluid_synth_t* timed = nullptr; // the stream's queued events
    fluid_audio_driver_t* driver = nullptr;
    std::unique_ptr<iServerStream> server;
    bool serverNoAnswer = false;
    std::unique_ptr<tRecordThread> record;
    std::thread standIn;
    std::atomic<bool> stopping{false};
    bool loaded = false;
    std::string problem;

    // The stream's events waiting for their frames, and the clock that maps
    // stream time to frames: frame originFrame plays at originUs.
    std::mutex eventsLock;
    std::vector<tScheduled> scheduled;
    uint64_t order = 0;
    double originUs = 0;
    int64_t originFrame = 0;
    bool cardAnchored = false;
    int64_t driftSince = -1; // frame from which the clocks have parted, or -1
    bool slewing = false;
    bool cardJumps = false; // FluidSynth's driver renders: see PlaysAt
    int64_t lastPlaysAtFrame = 0;
    std::atomic<uint64_t> drops{0};

    int64_t FrameOfLocked(int64_t timeUs) const
    {
        return originFrame + std::llround((static_cast<double>(timeUs) - originUs) * rate / 1e6);
    }

    // Render state.
    int64_t position = 0;                     // frame the next Render starts at
    int64_t trackEnd = 0;                     // frame after the last one of the timed track made so far
    std::vector<float> trackLeft, trackRight; // the timed track from `position` to trackEnd
    std::vector<tPlaced> placed;              // taken from `scheduled`, not yet applied
    uint64_t dropsSeen = 0;
    float lastPeak = 0.0f;
};

fluid_synth_t* tFluidSynthSink::tImpl::NewSynth(fluid_settings_t*& settings, const tOptions& options,
                                                bool effects, const std::string& font, std::string& why)
{
    settings = new_fluid_settings();
    if (!settings)
        return nullptr;
    fluid_settings_setnum(settings, "synth.sample-rate", options.sampleRate);
    fluid_settings_setnum(settings, "synth.gain", kFullGain);
    fluid_settings_setint(settings, "audio.period-size", kPeriodFrames);
    fluid_settings_setint(settings, "audio.periods", kPeriods);
    if (!effects) {
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
    }
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (synth && fluid_synth_sfload(synth, font.c_str(), 1) == FLUID_FAILED)
        why = "cannot load " + font;
    return synth;
}

bool tFluidSynthSink::tImpl::Setup(const tOptions& options, std::string& why)
{
    rate = options.sampleRate;
    const std::string font = options.soundFont.empty() ? FindSynthSoundFont() : options.soundFont;
    if (font.empty() || !LooksLikeSoundFont(font)) {
        why = font.empty() ? "none installed" : font;
        return false;
    }
    live = NewSynth(liveSettings, options, true, font, why);
    // The clicks play dry: a reverb tail would run on under the next click.
    // FluidSynth keeps the samples of a SoundFont once, however many load it.
    timed = NewSynth(timedSettings, options, false, font, why);
    if (!live || !timed || !why.empty()) {
        if (why.empty())
            why = "cannot create the synth";
        return false;
    }
    loaded = true;
    trackLeft.reserve(4 * kPeriodFrames);
    trackRight.reserve(4 * kPeriodFrames);
    if (options.record)
        record = std::make_unique<tRecordThread>(options.record, static_cast<size_t>(2 * rate));
    if (options.audioOutput) {
        if (options.fluidDriver.empty()) {
            tServerStreamOptions streamOptions;
            streamOptions.sampleRate = rate;
            streamOptions.bufferFrames = options.bufferFrames;
            streamOptions.maxBufferFrames = std::max(options.bufferFrames, options.maxBufferFrames);
            streamOptions.corkAfterUs = options.corkAfterUs;
            tServerOpenError error;
            server = options.openServer ? options.openServer(*this, streamOptions, error)
                                        : OpenServerStream(*this, streamOptions, error);
            if (server)
                return true;
            // ALSA's default device is often PulseAudio's own plugin, which
            // would wait half a minute on the same silent server.
            if (error.noAnswer) {
                serverNoAnswer = true;
                problem = error.why;
                if (record)
                    standIn = std::thread([this] { RunStandIn(); });
                return true;
            }
        }
        fluid_settings_setstr(liveSettings, "audio.driver",
                              options.fluidDriver.empty() ? kFallbackDriver : options.fluidDriver.c_str());
        cardJumps = true; // before the driver's thread first renders
        driver = new_fluid_audio_driver2(liveSettings, &tImpl::OnCardPeriod, this);
        if (driver)
            return true;
        cardJumps = false;
    }
    if (record)
        standIn = std::thread([this] { RunStandIn(); });
    return true;
}

void tFluidSynthSink::tImpl::Shutdown()
{
    stopping = true;
    server.reset();
    if (standIn.joinable())
        standIn.join();
    // The driver renders from the synths, so it goes first.
    if (driver)
        delete_fluid_audio_driver(driver);
    driver = nullptr;
    for (fluid_synth_t** synth : {&live, &timed}) {
        if (*synth)
            delete_fluid_synth(*synth);
        *synth = nullptr;
    }
    for (fluid_settings_t** settings : {&liveSettings, &timedSettings}) {
        if (*settings)
            delete_fluid_settings(*settings);
        *settings = nullptr;
    }
    // Whatever was played is in the file before the caller closes it.
    record.reset();
}

void tFluidSynthSink::tImpl::RunStandIn()
{
    player::PrepareThread();
    const int64_t start = player::NowUs();
    {
        std::lock_guard<std::mutex> g(eventsLock);
        originUs = static_cast<double>(start);
        originFrame = 0;
    }
    float left[kPeriodFrames];
    float right[kPeriodFrames];
    // Period k is taken at start + k periods, on the absolute clock: a late
    // wake-up is caught up at once instead of shifting the periods after it.
    for (int64_t k = 0; !stopping.load(); ++k) {
        player::SleepUntil(start + std::llround(static_cast<double>(k) * kPeriodFrames * 1e6 / rate));
        if (stopping.load())
            break;
        Render(kPeriodFrames, left, right);
    }
}

int tFluidSynthSink::tImpl::OnCardPeriod(void* data, int len, int, float*[], int nout, float* out[])
{
    auto* self = static_cast<tImpl*>(data);
    if (nout < 2 || len <= 0)
        return FLUID_OK;
    // What is rendered now plays once the card's periods ahead of it have played.
    self->PlaysAt(player::NowUs() +
                      std::llround(static_cast<double>(kPeriods) * kPeriodFrames * 1e6 / self->rate),
                  false);
    self->Render(len, out[0], out[1]);
    for (int i = 2; i < nout; ++i)
        std::fill(out[i], out[i] + len, 0.0f);
    return FLUID_OK;
}

void tFluidSynthSink::tImpl::PlaysAt(int64_t playsAtUs, bool restart)
{
    std::lock_guard<std::mutex> g(eventsLock);
    const int64_t sinceLast = position - lastPlaysAtFrame;
    lastPlaysAtFrame = position;
    if (!cardAnchored || restart) {
        originUs = static_cast<double>(playsAtUs);
        originFrame = position;
        cardAnchored = true;
        driftSince = -1;
        slewing = false;
        return;
    }
    // Re-based on the frame at hand, so that the sums stay exact however
    // long the stream plays.
    originUs += static_cast<double>(position - originFrame) * 1e6 / rate;
    originFrame = position;
    const double off = static_cast<double>(playsAtUs) - originUs;
    if (std::fabs(off) <= static_cast<double>(kDriftUs)) {
        driftSince = -1;
        if (std::fabs(off) <= static_cast<double>(kDriftSettledUs))
            slewing = false;
    } else if (driftSince < 0) {
        driftSince = position;
    }
    const double heldUs = driftSince < 0 ? 0.0 : static_cast<double>(position - driftSince) * 1e6 / rate;
    const bool jumped = std::fabs(off) > static_cast<double>(kJumpUs);
    // FluidSynth's own drivers neither say when the card restarts (after an
    // xrun, say) nor measure when a period plays: a jump is taken as a
    // restart and a lasting offset is followed at once. On our own stream a
    // jump that lasts is a restart nobody told us of.
    if (cardJumps ? jumped || heldUs >= kCardHoldUs : jumped && heldUs >= kDriftHoldUs) {
        originUs = static_cast<double>(playsAtUs);
        driftSince = -1;
        slewing = false;
        return;
    }
    if (heldUs >= kDriftHoldUs)
        slewing = true;
    if (slewing && !cardJumps) {
        const double elapsedUs = static_cast<double>(sinceLast) * 1e6 / rate;
        const double most = elapsedUs * kSlewPpm / 1e6;
        originUs += std::clamp(off * elapsedUs / kFollowUs, -most, most);
    }
}

bool tFluidSynthSink::tImpl::Silent()
{
    if (lastPeak > kSilentLevel || fluid_synth_get_active_voice_count(live) > 0 ||
        fluid_synth_get_active_voice_count(timed) > 0 || !placed.empty())
        return false;
    std::lock_guard<std::mutex> g(eventsLock);
    return scheduled.empty();
}

void tFluidSynthSink::tImpl::Render(int frames, float* left, float* right)
{
    const int64_t end = position + frames;
    fluid_synth_write_float(live, frames, left, 0, 1, right, 0, 1);
    RenderTimedTrack(end);
    for (int i = 0; i < frames; ++i) {
        left[i] += trackLeft[static_cast<size_t>(i)];
        right[i] += trackRight[static_cast<size_t>(i)];
    }
    trackLeft.erase(trackLeft.begin(), trackLeft.begin() + frames);
    trackRight.erase(trackRight.begin(), trackRight.begin() + frames);
    position = end;
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    lastPeak = peak;
    if (record)
        record->Push(left, right, static_cast<size_t>(frames));
}

void tFluidSynthSink::tImpl::TakeDueEvents(int64_t beforeFrame)
{
    std::lock_guard<std::mutex> g(eventsLock);
    const uint64_t dropped = drops.load();
    if (dropped != dropsSeen) {
        placed.clear();
        dropsSeen = dropped;
    }
    auto due = std::stable_partition(scheduled.begin(), scheduled.end(), [&](const tScheduled& e) {
        return FrameOfLocked(e.dueUs) < beforeFrame;
    });
    for (auto it = scheduled.begin(); it != due; ++it)
        placed.push_back({FrameOfLocked(it->dueUs), it->message});
    scheduled.erase(scheduled.begin(), due);
    std::stable_sort(placed.begin(), placed.end(),
                     [](const tPlaced& a, const tPlaced& b) { return a.frame < b.frame; });
}

// The timed synth's output, laid down block by block up to endFrame. An
// event starts the next block: silence up to its frame first puts that block
// where the event is due. Clicks are short and dry, so the silence falls
// where the track is silent anyway.
void tFluidSynthSink::tImpl::RenderTimedTrack(int64_t endFrame)
{
    TakeDueEvents(endFrame + kBlockFrames);
    float block[2][kBlockFrames];
    size_t next = 0;
    while (trackEnd < endFrame) {
        if (next < placed.size() && placed[next].frame < trackEnd + kBlockFrames) {
            // One that came too late for its frame plays at once.
            const int64_t gap = placed[next].frame - trackEnd;
            if (gap > 0) {
                trackLeft.insert(trackLeft.end(), static_cast<size_t>(gap), 0.0f);
                trackRight.insert(trackRight.end(), static_cast<size_t>(gap), 0.0f);
                trackEnd += gap;
            }
            Apply(timed, placed[next].message);
            ++next;
            continue;
        }
        fluid_synth_write_float(timed, kBlockFrames, block[0], 0, 1, block[1], 0, 1);
        trackLeft.insert(trackLeft.end(), block[0], block[0] + kBlockFrames);
        trackRight.insert(trackRight.end(), block[1], block[1] + kBlockFrames);
        trackEnd += kBlockFrames;
    }
    placed.erase(placed.begin(), placed.begin() + static_cast<long>(next));
}

tFluidSynthSink::tFluidSynthSink(const tOptions& options) : impl_(std::make_unique<tImpl>())
{
    InstallFluidLog();
    tCapture capture;
    std::string why;
    if (!impl_->Setup(options, why)) {
        impl_->problem = !capture.text.empty() ? capture.text : why;
        std::fprintf(stderr, "melodeck: the embedded synth cannot load a SoundFont (%s)\n", why.c_str());
        return;
    }
    if (impl_->serverNoAnswer) {
        std::fprintf(stderr, "melodeck: %s; the embedded synth plays into nothing%s\n",
                     impl_->problem.c_str(), impl_->record ? " and only records" : "");
        return;
    }
    if (options.audioOutput && !impl_->server && !impl_->driver && !impl_->record) {
        impl_->problem = capture.text;
        std::fprintf(
            stderr, "melodeck: the embedded synth plays into nothing: no audio output could be opened (%s)\n",
            capture.text.c_str());
    }
}

tFluidSynthSink::~tFluidSynthSink() = default;

bool tFluidSynthSink::Loaded() const
{
    return impl_->loaded;
}

bool tFluidSynthSink::HasAudioOutput() const
{
    return impl_->server != nullptr || impl_->driver != nullptr || impl_->standIn.joinable();
}

bool tFluidSynthSink::OnSoundServer() const
{
    return impl_->server != nullptr;
}

tServerStreamStats tFluidSynthSink::ServerStats() const
{
    return impl_->server ? impl_->server->Stats() : tServerStreamStats{};
}

const std::string& tFluidSynthSink::Problem() const
{
    return impl_->problem;
}

bool tFluidSynthSink::Send(uint32_t message, int64_t)
{
    if (!impl_->loaded)
        return false;
    Apply(impl_->live, message);
    if (impl_->server)
        impl_->server->Wake();
    return true;
}

bool tFluidSynthSink::SendAt(uint32_t message, int64_t dueUs)
{
    if (!impl_->loaded)
        return false;
    {
        std::lock_guard<std::mutex> g(impl_->eventsLock);
        impl_->scheduled.push_back({dueUs, impl_->order++, message});
    }
    if (impl_->server)
        impl_->server->Wake();
    return true;
}

void tFluidSynthSink::DropScheduled()
{
    std::lock_guard<std::mutex> g(impl_->eventsLock);
    impl_->scheduled.clear();
    ++impl_->drops;
}

bool tFluidSynthSink::SetVolume(uint32_t volume, int64_t)
{
    if (!impl_->loaded)
        return false;
    const uint32_t louder = std::max(volume & 0xFFFFu, volume >> 16);
    const auto gain = static_cast<float>(kFullGain * louder / 65535.0);
    fluid_synth_set_gain(impl_->live, gain);
    fluid_synth_set_gain(impl_->timed, gain);
    return true;
}

void tFluidSynthSink::SetSampleClock(int64_t originUs)
{
    std::lock_guard<std::mutex> g(impl_->eventsLock);
    impl_->originUs = static_cast<double>(originUs);
    impl_->originFrame = 0;
}

int64_t tFluidSynthSink::TimeOfFrame(int64_t frame) const
{
    std::lock_guard<std::mutex> g(impl_->eventsLock);
    return std::llround(impl_->originUs +
                        static_cast<double>(frame - impl_->originFrame) * 1e6 / impl_->rate);
}

bool tFluidSynthSink::RenderFloat(size_t frames, std::vector<float>& left, std::vector<float>& right)
{
    if (!impl_->loaded || HasAudioOutput())
        return false;
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    // In periods, as a card would ask for them.
    size_t done = 0;
    while (done < frames) {
        const int n = static_cast<int>(std::min<size_t>(frames - done, kPeriodFrames));
        impl_->Render(n, left.data() + done, right.data() + done);
        done += static_cast<size_t>(n);
    }
    return true;
}

std::shared_ptr<iMidiSink> tFluidSynthDevice::Open()
{
    auto sink = std::make_shared<tFluidSynthSink>(options_);
    gLastReport = {!sink->Loaded(), sink->Loaded() && options_.audioOutput && !sink->HasAudioOutput(),
                   sink->Problem()};
    if (!sink->Loaded())
        return nullptr;
    std::lock_guard<std::mutex> g(lock_);
    last_ = sink;
    return sink;
}

std::shared_ptr<tFluidSynthSink> tFluidSynthDevice::LastSink() const
{
    std::lock_guard<std::mutex> g(lock_);
    return last_.lock();
}

} // namespace midisys
