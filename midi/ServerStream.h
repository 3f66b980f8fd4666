#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The embedded synth's own stream to a sound server: PulseAudio, or the
// PulseAudio service of PipeWire. One translation unit per kind of server,
// selected at build time; where none is built, no server answers.
namespace midisys {

// What the stream plays. Every call comes on the stream's audio thread.
class iAudioSource {
public:
    virtual ~iAudioSource() = default;
    // Before each Render: the first frame it makes plays at `playsAtUs` on
    // the monotonic clock, by the server's own timing. `restart` when the
    // stream (re)starts and what was measured before no longer holds; else
    // the frames play on without a break, whatever the measured time says:
    // a frame that comes too late is dropped, never played late.
    virtual void PlaysAt(int64_t playsAtUs, bool restart) = 0;
    virtual void Render(int frames, float* left, float* right) = 0;
    // True when nothing sounds, nothing is scheduled and the last Render was
    // silence.
    virtual bool Silent() = 0;
};

struct tServerStreamOptions {
    double sampleRate = 48000;
    // The buffer the server keeps for us; touch to sound is about this plus
    // the server's own period. Each underrun grows it by a step, up to
    // maxBufferFrames.
    int bufferFrames = 256;
    int maxBufferFrames = 384;
    // Silence this long corks the stream, so that the server can suspend.
    int64_t corkAfterUs = 1000000;
    std::string name = "Melodeck";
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
    // Any thread; cheap when the stream plays.
    virtual void Wake() = 0;
    virtual tServerStreamStats Stats() const = 0;
};

// Connects and starts playing `source`, which must outlive the stream.
// nullptr, with the server's own words in `error`, where no server answers.
std::unique_ptr<iServerStream> OpenServerStream(iAudioSource& source, const tServerStreamOptions& options,
                                                tServerOpenError& error);

// What opens the stream: OpenServerStream, or a stand-in of a test.
using tServerStreamOpener = std::function<std::unique_ptr<iServerStream>(
    iAudioSource&, const tServerStreamOptions&, tServerOpenError&)>;

} // namespace midisys
