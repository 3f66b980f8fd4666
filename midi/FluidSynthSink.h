#pragma once

#include "midi/MidiSinks.h"
#include "midi/ServerStream.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The embedded synth: FluidSynth with the General MIDI SoundFont that the
// system installs, so that a fresh install sounds without any MIDI hardware.
namespace midisys {

class tWavWriter;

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

// The latest thing the embedded synth told its user about its sound output
// (the server went away, it plays again), also said on stderr; numbered so
// that a window shows each once.
struct tSynthNotice {
    uint64_t number = 0;
    std::string text;
    bool silent = false; // the synth plays into nothing until a server answers
};
tSynthNotice LastSynthNotice();

// Messages sent now go straight to the synth and sound from the next audio
// period on. The stream's queued events (the metronome's clicks) come early
// and are placed on the exact frame of their time (SynthRenderer.h); the
// frames are the stream's clock (SynthClock.h), which the player follows.
//
// The audio goes to a sound server on a stream of our own (ServerStream.h: PipeWire, else PulseAudio;
// on Windows the shared-mode audio engine), stopped while the synth is silent so that the server can
// suspend, and taken up again when the server comes back after it went away (ServerConnection.h).
// Where no server answers at the start, to the card through FluidSynth's ALSA driver on Linux
// (SynthPlatform.h); where that fails too, or on Windows, the synth waits for a server. With
// `record`, every frame of the timeline also goes into that WAV file, written on a thread of its own,
// silence included: while no stream takes the frames, a stand-in takes them in real time on the
// monotonic clock, 128 at a time, as a card would (StandInClock.h). Without either, nothing is
// rendered but what RenderFloat asks.
class tFluidSynthSink : public iMidiSink {
public:
    struct tOptions {
        std::string soundFont;   // empty: FindSynthSoundFont()
        bool audioOutput = true; // false: no sound card is tried
        double sampleRate = 48000;
        std::shared_ptr<tWavWriter> record = nullptr; // opened by the caller, closed after the sink is gone
        // Empty: our own stream to the sound server, else the platform's
        // card driver. Else only FluidSynth's driver of that name (to compare).
        std::string fluidDriver = {};
        int bufferFrames = 256;        // of the server stream
        int maxBufferFrames = 384;     // as far as underruns may grow it (8 ms at 48 kHz)
        int64_t corkAfterUs = 1000000; // silence before the server stream corks
        std::string server = {};       // as tServerStreamOptions::server
        // Opens the server stream; empty: OpenServerStream. Tests hand in a
        // stand-in that drives the synth as a server would.
        tServerStreamOpener openServer = {};
    };
    static constexpr int kPeriodFrames = 128;
    // How early the stream hands over its events: two card periods and room
    // for a late wake-up of the stream's player.
    static constexpr int64_t kLeadUs = 20000;

    // Check Loaded() afterwards.
    explicit tFluidSynthSink(const tOptions& options);
    ~tFluidSynthSink() override;
    tFluidSynthSink(const tFluidSynthSink&) = delete;
    tFluidSynthSink& operator=(const tFluidSynthSink&) = delete;

    bool Loaded() const;
    // True when sound goes to an audio output or the stand-in rather than into nothing.
    bool HasAudioOutput() const;
    // True when it plays on its own stream to a sound server now.
    bool OnSoundServer() const;
    // That server's name ("PipeWire", "PulseAudio"), or empty.
    std::string ServerName() const;
    // Underruns, corks and latency of that stream (all zero without one).
    tServerStreamStats ServerStats() const;
    // Why the SoundFont or the audio output failed, in FluidSynth's words
    // where it gave any; empty when nothing failed.
    const std::string& Problem() const;

    bool Send(uint32_t message, int64_t timeUs) override;
    bool SendAt(uint32_t message, int64_t dueUs) override;
    int64_t LeadUs() const override { return kLeadUs; }
    void DropScheduled() override;
    // The stream's player keeps the synth's time: its frames.
    std::shared_ptr<iStreamClock> PlayerClock(std::shared_ptr<iStreamClock> base) override;
    // Device volume sets the synth's gain (the louder side counts).
    bool SetVolume(uint32_t volume, int64_t timeUs) override;

    // For a synth that renders only when asked: frame 0 of RenderFloat's
    // output is played at stream time originUs (0 unless set).
    void SetSampleClock(int64_t originUs);
    // When frame `frame` of the output plays (or played), on the stream
    // clock.
    int64_t TimeOfFrame(int64_t frame) const;
    // Renders the next `frames` stereo frames into the two vectors, with the
    // queued events on their samples. Only for a synth without audio output
    // or stand-in, which nothing else renders.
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
