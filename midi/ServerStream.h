#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The embedded synth's own stream to a sound server. One interface, one
// translation unit per server: PipeWire's native stream (ServerStreamPipeWire),
// PulseAudio's (ServerStreamPulse, also for PipeWire's PulseAudio service),
// chosen at run time in that order; on Windows the shared-mode audio engine
// (ServerStreamWasapi). ServerStreamNone stands in for a client library or
// backend the build lacks. Where no server answers at all, the synth plays
// through FluidSynth's ALSA driver or the stand-in clock (StandInClock.h).
namespace midisys {

// What the stream plays. Every call comes on the stream's audio thread.
class iAudioSource {
public:
    virtual ~iAudioSource() = default;
    // Before each Render: the first frame it makes plays at `playsAtUs` on
    // the monotonic clock, by the server's own timing. `restart` when the
    // stream (re)starts and what was measured before no longer holds; else
    // the frames play on without a break, whatever the measured time says.
    virtual void PlaysAt(int64_t playsAtUs, bool restart) = 0;
    // The server went on without us for this many frames (a graph that
    // skipped cycles): they are dropped, what follows keeps its time.
    virtual void Missed(int64_t frames) = 0;
    virtual void Render(int frames, float* left, float* right) = 0;
    // True when nothing sounds, nothing is scheduled and the last Render was
    // silence.
    virtual bool Silent() = 0;
    // The stream stopped asking (corked, or its server went away): until the
    // next PlaysAt with `restart`, it renders nothing.
    virtual void Stopped() = 0;
};

struct tServerStreamOptions {
    double sampleRate = 48000;
    // The buffer the server keeps for us; touch to sound is about this plus
    // the server's own period. On PulseAudio each underrun grows it by a
    // step, up to maxBufferFrames. PipeWire's graph runs at this quantum.
    int bufferFrames = 256;
    int maxBufferFrames = 384;
    // Silence this long stops the stream, so that the server can suspend.
    int64_t corkAfterUs = 1000000;
    std::string name = "Melodeck";
    // "pipewire" or "pulse" for that server alone; empty: PipeWire, then
    // PulseAudio, except where PULSE_SERVER names a PulseAudio server.
    std::string server = {};
    // Called once, on the stream's own thread, when the server or the
    // stream goes away; the stream plays no more and may then be closed
    // from another thread.
    std::function<void(const std::string& why)> onLost = {};
};

struct tServerStreamStats {
    uint64_t underruns = 0;
    uint64_t corks = 0;
    bool corked = false;
    int64_t latencyUs = 0; // buffer and server, as last measured
    uint64_t frames = 0;   // rendered for the server so far
    int bufferFrames = 0;  // asked of the server now
};

// Why a stream did not open. `noAnswer`: something took the connection and
// then said nothing; anything else that talks to the same server (ALSA's
// PulseAudio plugin, say) would wait on it as long.
struct tServerOpenError {
    std::string why;
    bool noAnswer = false;
};

class iServerStream {
public:
    virtual ~iServerStream() = default;
    // Something is about to sound: a corked stream starts again at once.
    // Any thread; never waits on the server.
    virtual void Wake() = 0;
    virtual tServerStreamStats Stats() const = 0;
    // "PipeWire" or "PulseAudio", for what the user is told.
    virtual std::string ServerName() const = 0;
};

// Connects and starts playing `source`, which must outlive the stream.
// nullptr, with the server's own words in `error`, where no server answers.
std::unique_ptr<iServerStream> OpenServerStream(iAudioSource& source, const tServerStreamOptions& options,
                                                tServerOpenError& error);
// One server's stream; nullptr where it does not answer or is not built in.
std::unique_ptr<iServerStream> OpenPipeWireStream(iAudioSource& source, const tServerStreamOptions& options,
                                                  tServerOpenError& error);
std::unique_ptr<iServerStream> OpenPulseStream(iAudioSource& source, const tServerStreamOptions& options,
                                               tServerOpenError& error);
// Windows: an event-driven shared-mode stream on the default render device,
// which follows the default when the user changes it.
std::unique_ptr<iServerStream> OpenWasapiStream(iAudioSource& source, const tServerStreamOptions& options,
                                                tServerOpenError& error);

// What opens the stream: OpenServerStream, or a stand-in of a test.
using tServerStreamOpener = std::function<std::unique_ptr<iServerStream>(
    iAudioSource&, const tServerStreamOptions&, tServerOpenError&)>;

} // namespace midisys
