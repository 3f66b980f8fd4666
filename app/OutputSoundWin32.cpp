#include "app/OutputSound.h"

// The system's own synth plays here, whatever the program has installed.
tOutputSound CheckOutputSound(uint32_t, bool)
{
    return {};
}

tOutputNotice LatestOutputNotice()
{
    return {};
}
