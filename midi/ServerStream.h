#pragma once

#include <cstdint>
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
    // stream (re)starts and what was measured before no longer holds.
    virtual void PlaysAt(int64_t playsAtUs, bool restart) = 0;
    virtual void Render(int frames, float* left, float* right) = 0;
    // True when nothing sounds, nothing is scheduled and the last Render was
    // silence.
    virtual bool Silent() = 0;
};

struct tServerStreamOptions {
    double sampleRate = 48000;
    // The buffer the server keeps for us; touch to sound is about this plus
    // the server's own period.
    int bufferFrames = 256;
    // Silence this long corks the stream, so that the server can suspend.
    int64_t corkAfterUs = 1000000;
    std::string name = "Melodeck";
};

struct tServerStreamStats {
    uint64_t underruns = 0;
    uint64_t corks = 0;
    bool corked = false;
    int64_t latencyUs = 0; // buffer and server, as last measured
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
// nullptr, with the server's own words in `why`, where no server answers.
std::unique_ptr<iServerStream> OpenServerStream(iAudioSource& source, const tServerStreamOptions& options,
                                                std::string& why);

} // namespace midisys
