#include "midi/FluidSynthSink.h"
#include "midi/RecordingFiles.h"

namespace midisys {

// The embedded synth renders the WAV file, wherever it finds its SoundFont.
bool EmbeddedSynthForWav()
{
    return !FindSynthSoundFont().empty();
}

} // namespace midisys
