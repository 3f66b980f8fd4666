#include "link/TarvikBackend.h"

// Built where no adapter library is at hand: CTarvik then sees no adapters.
std::unique_ptr<tarvik::iTarvikBackend> tarvik::CreatePlatformBackend()
{
    return nullptr;
}
