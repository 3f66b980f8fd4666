#include "midi/FluidSynthSink.h"
#include "midi/RecordingFiles.h"

namespace midisys {

bool tRecordingFiles::CanRenderWav()
{
    return !FindSynthSoundFont().empty();
}

} // namespace midisys
