#include "midi/RecordingFiles.h"

namespace midisys {

// Windows sounds through its own wavetable synth, whose output is not ours
// to record, and has no embedded one.
bool EmbeddedSynthForWav()
{
    return false;
}

} // namespace midisys
