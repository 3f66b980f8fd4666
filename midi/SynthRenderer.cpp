#include "midi/SynthRenderer.h"

#include "midi/SynthClock.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>

namespace midisys {

namespace {

// FluidSynth renders in blocks of this many frames and applies what it is
// told at the start of the next block.
constexpr int kBlockFrames = 64;
// Half a 16-bit step: a tail this quiet is silence on any output.
constexpr float kSilentLevel = 1.5e-5f;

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

fluid_synth_t* NewSynth(fluid_settings_t*& settings, const tSynthRenderer::tSetup& setup, bool effects,
                        const std::string& font, std::string& why)
{
    settings = new_fluid_settings();
    if (!settings)
        return nullptr;
    fluid_settings_setnum(settings, "synth.sample-rate", setup.sampleRate);
    fluid_settings_setnum(settings, "synth.gain", setup.gain);
    fluid_settings_setint(settings, "audio.period-size", setup.periodFrames);
    fluid_settings_setint(settings, "audio.periods", setup.periods);
    if (!effects) {
        fluid_settings_setint(settings, "synth.reverb.active", 0);
        fluid_settings_setint(settings, "synth.chorus.active", 0);
    }
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (synth && fluid_synth_sfload(synth, font.c_str(), 1) == FLUID_FAILED)
        why = "cannot load " + font;
    return synth;
}

} // namespace

tSynthRenderer::tSynthRenderer(std::shared_ptr<const tSynthClock> clock) : clock_(std::move(clock)) {}

tSynthRenderer::~tSynthRenderer()
{
    for (fluid_synth_t** synth : {&live_, &timed_}) {
        if (*synth)
            delete_fluid_synth(*synth);
        *synth = nullptr;
    }
    for (fluid_settings_t** settings : {&liveSettings_, &timedSettings_}) {
        if (*settings)
            delete_fluid_settings(*settings);
        *settings = nullptr;
    }
}

bool tSynthRenderer::Load(const tSetup& setup, const std::string& font, std::string& why)
{
    live_ = NewSynth(liveSettings_, setup, true, font, why);
    // The clicks play dry: a reverb tail would run on under the next click.
    // FluidSynth keeps the samples of a SoundFont once, however many load it.
    timed_ = NewSynth(timedSettings_, setup, false, font, why);
    if (!live_ || !timed_ || !why.empty()) {
        if (why.empty())
            why = "cannot create the synth";
        for (fluid_synth_t** synth : {&live_, &timed_}) {
            if (*synth)
                delete_fluid_synth(*synth);
            *synth = nullptr;
        }
        return false;
    }
    trackLeft_.reserve(4 * static_cast<size_t>(setup.periodFrames));
    trackRight_.reserve(4 * static_cast<size_t>(setup.periodFrames));
    return true;
}

bool tSynthRenderer::Sounds(uint32_t message)
{
    return (message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) > 0;
}

void tSynthRenderer::Send(uint32_t message)
{
    Apply(live_, message);
}

void tSynthRenderer::SendAt(uint32_t message, int64_t dueUs)
{
    std::lock_guard<std::mutex> g(eventsLock_);
    scheduled_.push_back({dueUs, message});
}

void tSynthRenderer::DropScheduled()
{
    std::lock_guard<std::mutex> g(eventsLock_);
    scheduled_.clear();
    ++drops_;
}

void tSynthRenderer::SetGain(float gain)
{
    fluid_synth_set_gain(live_, gain);
    fluid_synth_set_gain(timed_, gain);
}

bool tSynthRenderer::Silent()
{
    if (lastPeak_ > kSilentLevel || fluid_synth_get_active_voice_count(live_) > 0 ||
        fluid_synth_get_active_voice_count(timed_) > 0 || !placed_.empty())
        return false;
    std::lock_guard<std::mutex> g(eventsLock_);
    return scheduled_.empty();
}

void tSynthRenderer::Render(int frames, float* left, float* right)
{
    const int64_t end = position_ + frames;
    fluid_synth_write_float(live_, frames, left, 0, 1, right, 0, 1);
    RenderTimedTrack(end);
    for (int i = 0; i < frames; ++i) {
        left[i] += trackLeft_[static_cast<size_t>(i)];
        right[i] += trackRight_[static_cast<size_t>(i)];
    }
    trackLeft_.erase(trackLeft_.begin(), trackLeft_.begin() + frames);
    trackRight_.erase(trackRight_.begin(), trackRight_.begin() + frames);
    position_ = end;
    float peak = 0.0f;
    for (int i = 0; i < frames; ++i)
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    lastPeak_ = peak;
}

void tSynthRenderer::Skip(int64_t frames, bool render)
{
    if (frames <= 0)
        return;
    if (!render || (fluid_synth_get_active_voice_count(live_) == 0 &&
                    fluid_synth_get_active_voice_count(timed_) == 0 && lastPeak_ <= kSilentLevel)) {
        // The time passes for free, however long: nothing sounds, or what
        // sounds was sent for the first frame after it. What was due in it
        // goes with it, but for what it set (a program, a controller),
        // which the notes after it keep.
        const int64_t end = position_ + frames;
        TakeDueEvents(end);
        size_t next = 0;
        for (; next < placed_.size() && placed_[next].frame < end; ++next)
            if (!Sounds(placed_[next].message))
                Apply(timed_, placed_[next].message);
        placed_.erase(placed_.begin(), placed_.begin() + static_cast<long>(next));
        position_ = end;
        trackEnd_ = end;
        trackLeft_.clear();
        trackRight_.clear();
        return;
    }
    // The synths still go through the time, so that a note held across it
    // ends when it should; what they make is thrown away.
    constexpr int kChunk = 1024;
    scratch_.resize(2 * kChunk);
    while (frames > 0) {
        const int n = static_cast<int>(std::min<int64_t>(frames, kChunk));
        Render(n, scratch_.data(), scratch_.data() + kChunk);
        frames -= n;
    }
}

void tSynthRenderer::TakeDueEvents(int64_t beforeFrame)
{
    std::lock_guard<std::mutex> g(eventsLock_);
    const uint64_t dropped = drops_.load();
    if (dropped != dropsSeen_) {
        placed_.clear();
        dropsSeen_ = dropped;
    }
    auto due = std::stable_partition(scheduled_.begin(), scheduled_.end(), [&](const tScheduled& e) {
        return clock_->FrameOf(e.dueUs) < beforeFrame;
    });
    for (auto it = scheduled_.begin(); it != due; ++it)
        placed_.push_back({clock_->FrameOf(it->dueUs), it->message});
    scheduled_.erase(scheduled_.begin(), due);
    std::stable_sort(placed_.begin(), placed_.end(),
                     [](const tPlaced& a, const tPlaced& b) { return a.frame < b.frame; });
}

// The timed synth's output, laid down block by block up to endFrame. An
// event starts the next block: silence up to its frame first puts that block
// where the event is due. Clicks are short and dry, so the silence falls
// where the track is silent anyway.
void tSynthRenderer::RenderTimedTrack(int64_t endFrame)
{
    TakeDueEvents(endFrame + kBlockFrames);
    float block[2][kBlockFrames];
    size_t next = 0;
    while (trackEnd_ < endFrame) {
        if (next < placed_.size() && placed_[next].frame < trackEnd_ + kBlockFrames) {
            // One that came too late for its frame plays at once.
            const int64_t gap = placed_[next].frame - trackEnd_;
            if (gap > 0) {
                trackLeft_.insert(trackLeft_.end(), static_cast<size_t>(gap), 0.0f);
                trackRight_.insert(trackRight_.end(), static_cast<size_t>(gap), 0.0f);
                trackEnd_ += gap;
            }
            Apply(timed_, placed_[next].message);
            ++next;
            continue;
        }
        fluid_synth_write_float(timed_, kBlockFrames, block[0], 0, 1, block[1], 0, 1);
        trackLeft_.insert(trackLeft_.end(), block[0], block[0] + kBlockFrames);
        trackRight_.insert(trackRight_.end(), block[1], block[1] + kBlockFrames);
        trackEnd_ += kBlockFrames;
    }
    placed_.erase(placed_.begin(), placed_.begin() + static_cast<long>(next));
}

} // namespace midisys
