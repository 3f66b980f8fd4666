#include "midi/ServerStream.h"

#include <cstdlib>

namespace midisys {

namespace {

std::string Wanted(const tServerStreamOptions& options)
{
    if (!options.server.empty())
        return options.server;
    if (const char* chosen = std::getenv("MELODECK_SOUND_SERVER"); chosen && *chosen)
        return chosen;
    // The user points PulseAudio's clients at a server of their choice.
    if (const char* pulse = std::getenv("PULSE_SERVER"); pulse && *pulse)
        return "pulse";
    return {};
}

} // namespace

std::unique_ptr<iServerStream> OpenServerStream(iAudioSource& source, const tServerStreamOptions& options,
                                                tServerOpenError& error)
{
#ifdef _WIN32
    // Windows has one audio engine; PipeWire and PulseAudio are not asked.
    return OpenWasapiStream(source, options, error);
#endif
    const std::string wanted = Wanted(options);
    if (wanted != "pulse") {
        tServerOpenError pipewire;
        if (auto stream = OpenPipeWireStream(source, options, pipewire))
            return stream;
        if (wanted == "pipewire") {
            error = pipewire;
            return nullptr;
        }
    }
    return OpenPulseStream(source, options, error);
}

} // namespace midisys
