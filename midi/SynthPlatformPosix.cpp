#include "midi/FluidSynthSink.h"
#include "midi/SynthPlatform.h"

namespace midisys {

// The General MIDI SoundFonts the system's packages install.
std::vector<std::string> SynthSoundFontCandidates()
{
    return {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};
}

// JACK is left out: it waits for a server that may not exist.
const char* SynthCardDriver()
{
    return "alsa";
}

} // namespace midisys
