/*
 * Offers WAV recording exactly when a synth SoundFont is found.
 */
#include "midi/FluidSynthSink.h"
#include "midi/RecordingFiles.h"

namespace midisys {

bool EmbeddedSynthForWav()
{
    return !FindSynthSoundFont().empty();
}

} // namespace midisys
