#include "midi/ServerStream.h"

// A build without a sound server's client library: the synth falls back to
// FluidSynth's own drivers.
namespace midisys {

std::unique_ptr<iServerStream> OpenServerStream(iAudioSource&, const tServerStreamOptions&,
                                                tServerOpenError& error)
{
    error.why = "built without a sound server client";
    return nullptr;
}

} // namespace midisys
