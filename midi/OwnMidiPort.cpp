/*
 * Builds the own-port device. Open gathers whichever of the ALSA and JACK own ports open and wraps
 * them in one sink that passes each message to all of them. Open returns nullptr when neither port
 * opens.
 */
#include "midi/OwnMidiPort.h"

#include "midi/JackMidiPorts.h"
#include "midi/RtMidiPorts.h"

#include <algorithm>
#include <vector>

namespace midisys {

namespace {

// Every port of ours gets every message. Programs that take our port hear
// no device volume: it goes to them as channel volume on every channel.
class tOwnPortSink : public iMidiSink {
public:
    explicit tOwnPortSink(std::vector<std::shared_ptr<iMidiSink>> sinks) : sinks_(std::move(sinks)) {}
    bool Send(uint32_t message, int64_t timeUs) override
    {
        bool any = false;
        for (auto& sink : sinks_)
            any = sink->Send(message, timeUs) || any;
        return any;
    }
    bool SetVolume(uint32_t volume, int64_t timeUs) override
    {
        const uint32_t louder = std::max(volume & 0xFFFFu, volume >> 16);
        // The louder of the two 16-bit halves, scaled to 0..127: 0x8000 alone gives
        // 32768*127/65535 = 63, and 0xFFFF gives 127.
        const uint32_t value = louder * 127u / 0xFFFFu;
        bool all = true;
        for (uint32_t channel = 0; channel < 16; ++channel)
            all = Send(0xB0u | channel | 7u << 8 | value << 16, timeUs) && all;
        return all;
    }

private:
    std::vector<std::shared_ptr<iMidiSink>> sinks_;
};

} // namespace

std::shared_ptr<iMidiSink> tOwnMidiPortDevice::Open()
{
    std::vector<std::shared_ptr<iMidiSink>> sinks;
    if (auto alsa = OpenAlsaOwnPort())
        sinks.push_back(std::move(alsa));
    if (auto jack = OpenJackOwnPort())
        sinks.push_back(std::move(jack));
    if (sinks.empty())
        return nullptr;
    return std::make_shared<tOwnPortSink>(std::move(sinks));
}

std::shared_ptr<iMidiDevice> OwnMidiPortDevice()
{
    if (!AlsaSequencerPresent() && !JackServerRunning())
        return nullptr;
    return std::make_shared<tOwnMidiPortDevice>();
}

} // namespace midisys
