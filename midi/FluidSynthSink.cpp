#include "midi/FluidSynthSink.h"

#include "midi/PlayerThread.h"
#include "midi/RecordThread.h"
#include "midi/ServerConnection.h"
#include "midi/StandInClock.h"
#include "midi/SynthClock.h"
#include "midi/SynthPlatform.h"
#include "midi/SynthRenderer.h"
#include "midi/WavFile.h"
#include "sys/OpenFile.h"
#include "sys/Text.h"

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

std::mutex gNoticeLock;
tSynthNotice gNotice;

void Notify(const std::string& text, bool silent)
{
    std::fprintf(stderr, "melodeck: %s\n", text.c_str());
    std::lock_guard<std::mutex> g(gNoticeLock);
    ++gNotice.number;
    gNotice.text = text;
    gNotice.silent = silent;
}

} // namespace

tSynthOpenReport LastSynthOpenReport()
{
    return gLastReport;
}

tSynthNotice LastSynthNotice()
{
    std::lock_guard<std::mutex> g(gNoticeLock);
    return gNotice;
}

// A RIFF file of SoundFont (or DLS) kind. Looked at here rather than through
// fluid_is_soundfont, whose DLS probe leaks on a broken file.
static bool LooksLikeSoundFont(const std::string& path)
{
    unsigned char head[12] = {};
    std::FILE* f = sys::OpenFile(text::PathFromUtf8(path), "rb");
    if (!f)
        return false;
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    return n == sizeof head && std::memcmp(head, "RIFF", 4) == 0 &&
           (std::memcmp(head + 8, "sfbk", 4) == 0 || std::memcmp(head + 8, "DLS ", 4) == 0);
}

std::string FindSynthSoundFont()
{
    for (const std::string& path : SynthSoundFontCandidates()) {
        if (LooksLikeSoundFont(path))
            return path;
    }
    return {};
}

struct tFluidSynthSink::tImpl : iAudioSource {
    ~tImpl() override { Shutdown(); }

    bool Setup(const tOptions& options, std::string& why);
    void Shutdown();

    // iAudioSource, on whichever one thread renders now: the server's, the
    // card's or the stand-in's.
    void PlaysAt(int64_t playsAtUs, bool restart) override;
    void Missed(int64_t frames) override;
    void Render(int frames, float* left, float* right) override;
    bool Silent() override;
    void Stopped() override;

    void RenderLocked(int frames, float* left, float* right);
    void SkipLocked(int64_t frames, bool render);
    bool StandInPeriod(int64_t playedUs, bool first);
    bool StandInWanted() const;
    void Wake();
    void OnServerChange(bool up, const std::string& words);
    static int OnCardPeriod(void* data, int len, int nfx, float* fx[], int nout, float* out[]);

    double rate = 48000;
    std::shared_ptr<tSynthClock> clock;
    std::unique_ptr<tSynthRenderer> renderer;
    std::unique_ptr<tRecordThread> record;
    fluid_audio_driver_t* driver = nullptr;
    std::unique_ptr<tServerConnection> server;
    std::unique_ptr<tStandInClock> standIn;
    bool serverNoAnswer = false;
    bool loaded = false;
    std::string problem;

    // Held by whoever renders, so that a stream that starts and the stand-in
    // that leaves off never render at once.
    std::mutex renderLock;
    bool streamOn = false; // a stream or card takes the frames
    bool closing = false;  // the outputs are being taken down: the stand-in keeps out
    // The stand-in took over from a stream whose last frames were still
    // ahead of the clock (a server that died with them in its buffer): it
    // waits until their time has come, so that the timeline stays true.
    bool standInEarly = false;
    int64_t timelineStartUs = -1; // of the recording's take; -1 once its lead-in is in
};

bool tFluidSynthSink::tImpl::Setup(const tOptions& options, std::string& why)
{
    rate = options.sampleRate;
    const std::string font = options.soundFont.empty() ? FindSynthSoundFont() : options.soundFont;
    if (font.empty() || !LooksLikeSoundFont(font)) {
        why = font.empty() ? "none installed" : font;
        return false;
    }
    clock = std::make_shared<tSynthClock>(rate);
    renderer = std::make_unique<tSynthRenderer>(clock);
    tSynthRenderer::tSetup setup;
    setup.sampleRate = rate;
    setup.gain = kFullGain;
    setup.periodFrames = kPeriodFrames;
    setup.periods = kPeriods;
    if (!renderer->Load(setup, font, why))
        return false;
    loaded = true;
    // A disk that stalls for seconds (a USB stick, a network folder) is
    // waited out without losing audio.
    if (options.record) {
        record = std::make_unique<tRecordThread>(options.record, static_cast<size_t>(8 * rate));
        timelineStartUs = options.record->TimelineStart();
    }
    standIn = std::make_unique<tStandInClock>(
        rate, kPeriodFrames, [this](int64_t playedUs, bool first) { return StandInPeriod(playedUs, first); });
    if (options.audioOutput) {
        if (options.fluidDriver.empty()) {
            tServerStreamOptions streamOptions;
            streamOptions.sampleRate = rate;
            streamOptions.bufferFrames = options.bufferFrames;
            streamOptions.maxBufferFrames = std::max(options.bufferFrames, options.maxBufferFrames);
            streamOptions.corkAfterUs = options.corkAfterUs;
            streamOptions.server = options.server;
            server = std::make_unique<tServerConnection>(
                *this, streamOptions, options.openServer,
                [this](bool up, const std::string& words) { OnServerChange(up, words); });
            tServerOpenError error;
            if (server->OpenNow(error)) {
                server->KeepTrying(); // from the first loss on
                if (record)
                    standIn->Resume(); // the stream starts corked
                return true;
            }
            problem = error.why;
            // ALSA's default device is often PulseAudio's own plugin, which
            // would wait half a minute on the same silent server.
            serverNoAnswer = error.noAnswer;
            // Where no sound server answers, FluidSynth's own driver plays
            // to the card, on a platform that has one worth taking.
            const char* cardDriver = SynthCardDriver();
            if (!serverNoAnswer && cardDriver) {
                fluid_settings_setstr(renderer->LiveSettings(), "audio.driver", cardDriver);
                streamOn = true; // before the driver's thread first renders
                driver = new_fluid_audio_driver2(renderer->LiveSettings(), &tImpl::OnCardPeriod, this);
                if (driver) {
                    // A machine with neither server: the card it is.
                    server.reset();
                    problem.clear();
                    return true;
                }
                streamOn = false;
            }
            // Nothing plays now; a server that comes is taken.
            server->KeepTrying();
            standIn->Resume();
            return true;
        }
        fluid_settings_setstr(renderer->LiveSettings(), "audio.driver", options.fluidDriver.c_str());
        streamOn = true;
        driver = new_fluid_audio_driver2(renderer->LiveSettings(), &tImpl::OnCardPeriod, this);
        if (driver)
            return true;
        streamOn = false;
    }
    if (record)
        standIn->Resume();
    return true;
}

void tFluidSynthSink::tImpl::Shutdown()
{
    if (loaded) {
        std::lock_guard<std::mutex> g(renderLock);
        closing = true;
    }
    // The outputs render from the synths, so they go first.
    server.reset();
    standIn.reset();
    if (driver)
        delete_fluid_audio_driver(driver);
    driver = nullptr;
    renderer.reset();
    // Whatever was played is in the file before the caller closes it.
    record.reset();
}

void tFluidSynthSink::tImpl::OnServerChange(bool up, const std::string& words)
{
    if (up) {
        Notify("the embedded synth plays through " + words + " again", false);
        return;
    }
    Notify(words + "; the embedded synth plays again as soon as a sound server answers", true);
    standIn->Resume();
}

bool tFluidSynthSink::tImpl::StandInWanted() const
{
    return record != nullptr || (server && !server->Up());
}

bool tFluidSynthSink::tImpl::StandInPeriod(int64_t playedUs, bool first)
{
    std::lock_guard<std::mutex> g(renderLock);
    if (closing || streamOn || !StandInWanted())
        return false;
    const bool anew = first || standInEarly;
    const int64_t skip = clock->Heard(renderer->Position(), playedUs, anew, anew);
    standInEarly = skip < 0;
    if (standInEarly)
        return true;
    SkipLocked(skip, !anew);
    float left[kPeriodFrames];
    float right[kPeriodFrames];
    if (!record && renderer->Silent())
        renderer->Skip(kPeriodFrames, true); // nobody hears it, and nothing sounds: free
    else
        RenderLocked(kPeriodFrames, left, right);
    return true;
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
    std::lock_guard<std::mutex> g(renderLock);
    if (restart)
        streamOn = true;
    SkipLocked(clock->Heard(renderer->Position(), playsAtUs, restart), !restart);
}

void tFluidSynthSink::tImpl::Missed(int64_t frames)
{
    std::lock_guard<std::mutex> g(renderLock);
    SkipLocked(frames, true);
}

void tFluidSynthSink::tImpl::Render(int frames, float* left, float* right)
{
    std::lock_guard<std::mutex> g(renderLock);
    RenderLocked(frames, left, right);
}

void tFluidSynthSink::tImpl::RenderLocked(int frames, float* left, float* right)
{
    if (record && timelineStartUs >= 0) {
        // The take began before this synth's first frame: silence for the
        // time between, so that the WAV file's frame 0 is the take's start,
        // as tick 0 of its MIDI file is.
        const int64_t firstPlaysUs = clock->TimeOfFrame(renderer->Position()) + clock->OffsetUs();
        const int64_t lead = (firstPlaysUs - timelineStartUs) * static_cast<int64_t>(rate) / 1000000;
        if (lead > 0)
            record->PushSilence(static_cast<size_t>(lead));
        timelineStartUs = -1;
    }
    renderer->Render(frames, left, right);
    if (record)
        record->Push(left, right, static_cast<size_t>(frames));
}

// Frames that never played: the recording holds silence in their place, so
// that what follows stays at its time there too.
void tFluidSynthSink::tImpl::SkipLocked(int64_t frames, bool render)
{
    if (frames <= 0)
        return;
    renderer->Skip(frames, render);
    if (record && timelineStartUs < 0)
        record->PushSilence(static_cast<size_t>(frames));
}

bool tFluidSynthSink::tImpl::Silent()
{
    std::lock_guard<std::mutex> g(renderLock);
    return renderer->Silent();
}

void tFluidSynthSink::tImpl::Stopped()
{
    bool wanted = false;
    {
        std::lock_guard<std::mutex> g(renderLock);
        streamOn = false;
        wanted = !closing && StandInWanted();
    }
    if (wanted)
        standIn->Resume();
}

void tFluidSynthSink::tImpl::Wake()
{
    if (server)
        server->Wake();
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
    if (impl_->server && !impl_->server->Up()) {
        std::fprintf(stderr, "melodeck: %s; the embedded synth plays as soon as a sound server answers%s\n",
                     impl_->problem.c_str(), impl_->record ? ", and records meanwhile" : "");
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
    return (impl_->server && impl_->server->Up()) || impl_->driver != nullptr || impl_->record != nullptr;
}

bool tFluidSynthSink::OnSoundServer() const
{
    return impl_->server && impl_->server->Up();
}

std::string tFluidSynthSink::ServerName() const
{
    return impl_->server ? impl_->server->ServerName() : std::string();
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
    impl_->renderer->Send(message);
    // Controller and program messages change what the next note sounds
    // like, not what is heard now: they leave a stopped stream asleep.
    if (tSynthRenderer::Sounds(message))
        impl_->Wake();
    return true;
}

bool tFluidSynthSink::SendAt(uint32_t message, int64_t dueUs)
{
    if (!impl_->loaded)
        return false;
    impl_->renderer->SendAt(message, dueUs);
    if (tSynthRenderer::Sounds(message))
        impl_->Wake();
    return true;
}

void tFluidSynthSink::DropScheduled()
{
    if (impl_->loaded)
        impl_->renderer->DropScheduled();
}

bool tFluidSynthSink::SetVolume(uint32_t volume, int64_t)
{
    if (!impl_->loaded)
        return false;
    const uint32_t louder = std::max(volume & 0xFFFFu, volume >> 16);
    impl_->renderer->SetGain(static_cast<float>(kFullGain * louder / 65535.0));
    return true;
}

std::shared_ptr<iStreamClock> tFluidSynthSink::PlayerClock(std::shared_ptr<iStreamClock> base)
{
    if (!impl_->loaded)
        return base;
    return tSynthClock::Over(impl_->clock, std::move(base));
}

void tFluidSynthSink::SetSampleClock(int64_t originUs)
{
    if (impl_->loaded)
        impl_->clock->SetOrigin(originUs);
}

int64_t tFluidSynthSink::TimeOfFrame(int64_t frame) const
{
    return impl_->loaded ? impl_->clock->TimeOfFrame(frame) : 0;
}

bool tFluidSynthSink::RenderFloat(size_t frames, std::vector<float>& left, std::vector<float>& right)
{
    if (!impl_->loaded || HasAudioOutput() || (impl_->server && !impl_->server->Up()))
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
