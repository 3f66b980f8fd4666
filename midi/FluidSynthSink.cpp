#include "midi/FluidSynthSink.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

namespace midisys {

namespace {

// Headroom for a full chord; FluidSynth's own default (0.2) is rather quiet.
constexpr double kFullGain = 0.5;
constexpr int kPeriodFrames = 128;
constexpr int kPeriods = 2;
// Tried in turn; JACK is left out, as it waits for a server that may not exist.
const char* const kAudioDrivers[] = {"pulseaudio", "alsa"};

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

std::vector<std::string> SynthSoundFontCandidates()
{
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};
}

std::string FindSynthSoundFont()
{
    for (const std::string& path : SynthSoundFontCandidates()) {
        if (fluid_is_soundfont(path.c_str()))
            return path;
    }
    return {};
}

struct tFluidSynthSink::tImpl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    bool loaded = false;
    std::string problem;
};

tFluidSynthSink::tFluidSynthSink(const tOptions& options) : impl_(std::make_unique<tImpl>())
{
    InstallFluidLog();
    tCapture capture;
    tImpl& m = *impl_;
    m.settings = new_fluid_settings();
    if (!m.settings)
        return;
    fluid_settings_setnum(m.settings, "synth.sample-rate", options.sampleRate);
    fluid_settings_setnum(m.settings, "synth.gain", kFullGain);
    fluid_settings_setint(m.settings, "audio.period-size", kPeriodFrames);
    fluid_settings_setint(m.settings, "audio.periods", kPeriods);
    m.synth = new_fluid_synth(m.settings);
    if (!m.synth)
        return;
    const std::string font = options.soundFont.empty() ? FindSynthSoundFont() : options.soundFont;
    if (font.empty() || !fluid_is_soundfont(font.c_str()) ||
        fluid_synth_sfload(m.synth, font.c_str(), 1) == FLUID_FAILED) {
        m.problem = !capture.text.empty() ? capture.text : font.empty() ? "none installed" : font;
        std::fprintf(stderr, "melodeck: the embedded synth cannot load a SoundFont (%s)\n",
                     font.empty() ? "none installed" : font.c_str());
        return;
    }
    m.loaded = true;
    if (!options.audioOutput)
        return;
    for (const char* name : kAudioDrivers) {
        fluid_settings_setstr(m.settings, "audio.driver", name);
        m.driver = new_fluid_audio_driver(m.settings, m.synth);
        if (m.driver)
            return;
    }
    m.problem = capture.text;
    std::fprintf(stderr,
                 "melodeck: the embedded synth plays into nothing: no audio output could be opened (%s)\n",
                 capture.text.c_str());
}

tFluidSynthSink::~tFluidSynthSink()
{
    tImpl& m = *impl_;
    // The driver renders from the synth, so it goes first.
    if (m.driver)
        delete_fluid_audio_driver(m.driver);
    if (m.synth)
        delete_fluid_synth(m.synth);
    if (m.settings)
        delete_fluid_settings(m.settings);
}

bool tFluidSynthSink::Loaded() const
{
    return impl_->loaded;
}

bool tFluidSynthSink::HasAudioOutput() const
{
    return impl_->driver != nullptr;
}

const std::string& tFluidSynthSink::Problem() const
{
    return impl_->problem;
}

bool tFluidSynthSink::Send(uint32_t message, int64_t)
{
    fluid_synth_t* s = impl_->synth;
    if (!impl_->loaded)
        return false;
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
    return true;
}

bool tFluidSynthSink::SetVolume(uint32_t volume, int64_t)
{
    if (!impl_->synth)
        return false;
    const uint32_t louder = std::max(volume & 0xFFFFu, volume >> 16);
    fluid_synth_set_gain(impl_->synth, static_cast<float>(kFullGain * louder / 65535.0));
    return true;
}

bool tFluidSynthSink::RenderFloat(size_t frames, std::vector<float>& left, std::vector<float>& right)
{
    if (!impl_->loaded || impl_->driver)
        return false;
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    // In slices, as an audio driver would ask for them.
    size_t done = 0;
    while (done < frames) {
        const int n = static_cast<int>(std::min<size_t>(frames - done, 4096));
        if (fluid_synth_write_float(impl_->synth, n, left.data() + done, 0, 1, right.data() + done, 0, 1) !=
            FLUID_OK)
            return false;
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
