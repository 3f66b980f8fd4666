#include "link/VirtualAdapters.h"

#include <cstdlib>
#include <mutex>

#if defined(_WIN32)
#define MELODECK_UID() 0
#else
#include <unistd.h>
#define MELODECK_UID() static_cast<unsigned long>(getuid())
#endif

namespace virtual_adapters {
namespace {
std::mutex lock;
std::string overridePath;
}  // namespace

std::string Directory()
{
    {
        std::lock_guard<std::mutex> g(lock);
        if (!overridePath.empty())
            return overridePath;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime)
        return std::string(runtime) + "/melodeck/adapters";
    return "/tmp/melodeck-" + std::to_string(MELODECK_UID()) + "/adapters";
}

void SetDirectory(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock);
    overridePath = path;
}

}  // namespace virtual_adapters
