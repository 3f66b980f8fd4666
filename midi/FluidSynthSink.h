#pragma once

#include "midi/MidiSinks.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The embedded synth: FluidSynth with the General MIDI SoundFont that the
// system installs, so that a fresh install sounds without any MIDI hardware.
namespace midisys {

// The SoundFonts tried, best first.
std::vector<std::string> SynthSoundFontCandidates();
// The first candidate that is a readable SoundFont, or empty.
std::string FindSynthSoundFont();

// What the embedded synth device last opened on this thread found, for a
// program that tells its user why nothing sounds.
struct tSynthOpenReport {
    bool noSoundFont = false;   // no SoundFont loaded: the synth did not open
    bool noAudioOutput = false; // it opened, but plays into nothing
    std::string reason;         // FluidSynth's own words, or what was missing
};
tSynthOpenReport LastSynthOpenReport();

class tFluidSynthSink : public iMidiSink {
public:
    struct tOptions {
        std::string soundFont;   // empty: FindSynthSoundFont()
        bool audioOutput = true; // false: only RenderFloat makes sound
        double sampleRate = 48000;
    };

    // Check Loaded() afterwards.
    explicit tFluidSynthSink(const tOptions& options);
    ~tFluidSynthSink() override;
    tFluidSynthSink(const tFluidSynthSink&) = delete;
    tFluidSynthSink& operator=(const tFluidSynthSink&) = delete;

    bool Loaded() const;
    // True when sound goes to an audio output rather than into nothing.
    bool HasAudioOutput() const;
    // Why the SoundFont or the audio output failed, in FluidSynth's words
    // where it gave any; empty when nothing failed.
    const std::string& Problem() const;

    bool Send(uint32_t message, int64_t timeUs) override;
    // Device volume sets the synth's gain (the louder side counts).
    bool SetVolume(uint32_t volume, int64_t timeUs) override;

    // Test hook: renders `frames` stereo frames into the two vectors. Only
    // for a synth without audio output, which nothing else renders.
    bool RenderFloat(size_t frames, std::vector<float>& left, std::vector<float>& right);

private:
    struct tImpl;
    std::unique_ptr<tImpl> impl_;
};

class tFluidSynthDevice : public iMidiDevice {
public:
    explicit tFluidSynthDevice(tFluidSynthSink::tOptions options = {}) : options_(std::move(options)) {}
    std::wstring Name() const override { return L"Embedded synth (FluidSynth)"; }
    bool IsSynth() const override { return true; }
    std::shared_ptr<iMidiSink> Open() override;
    // The sink of the last successful open (tests render through it).
    std::shared_ptr<tFluidSynthSink> LastSink() const;

private:
    tFluidSynthSink::tOptions options_;
    mutable std::mutex lock_;
    std::weak_ptr<tFluidSynthSink> last_;
};

} // namespace midisys
