#include "midi/OwnMidiPort.h"

#include "midi/JackMidiPorts.h"
#include "midi/RtMidiPorts.h"

#include <vector>

namespace midisys {

namespace {

class tFanOutSink : public iMidiSink {
public:
    explicit tFanOutSink(std::vector<std::shared_ptr<iMidiSink>> sinks) : sinks_(std::move(sinks)) {}
    bool Send(uint32_t message, int64_t timeUs) override
    {
        bool any = false;
        for (auto& sink : sinks_)
            any = sink->Send(message, timeUs) || any;
        return any;
    }
    bool SetVolume(uint32_t, int64_t) override { return false; }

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
    if (sinks.size() == 1)
        return sinks.front();
    return std::make_shared<tFanOutSink>(std::move(sinks));
}

std::shared_ptr<iMidiDevice> OwnMidiPortDevice()
{
    if (!AlsaSequencerPresent() && !JackServerRunning())
        return nullptr;
    return std::make_shared<tOwnMidiPortDevice>();
}

} // namespace midisys
