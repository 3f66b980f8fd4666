#include "midi/ServerStream.h"

// For a build without one of the servers' client libraries: that server
// never answers, and the synth goes on to the next.
namespace midisys {

#ifndef MELODECK_HAVE_PIPEWIRE
std::unique_ptr<iServerStream> OpenPipeWireStream(iAudioSource&, const tServerStreamOptions&,
                                                  tServerOpenError& error)
{
    error.why = "built without PipeWire";
    return nullptr;
}
#endif

#ifndef MELODECK_HAVE_WASAPI
std::unique_ptr<iServerStream> OpenWasapiStream(iAudioSource&, const tServerStreamOptions&,
                                                tServerOpenError& error)
{
    error.why = "built without WASAPI";
    return nullptr;
}
#endif

#ifndef MELODECK_HAVE_PULSE
std::unique_ptr<iServerStream> OpenPulseStream(iAudioSource&, const tServerStreamOptions&,
                                               tServerOpenError& error)
{
    error.why = "built without PulseAudio";
    return nullptr;
}
#endif

} // namespace midisys
