/*
 * Keeps the adapter folder's location in file-scope values guarded by one mutex, so a path and its
 * private flag are set and read together. Directory and PrivateParent both look at the override
 * first and only then at XDG_RUNTIME_DIR.
 */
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
bool overrideParentPrivate = false;

std::string FallbackParent()
{
    return "/tmp/melodeck-" + std::to_string(MELODECK_UID());
}

bool UsesFallback()
{
    // An empty value counts as unset, so the folder never lands at /melodeck/adapters.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return !runtime || !*runtime;
}
}  // namespace

std::string Directory()
{
    {
        std::lock_guard<std::mutex> g(lock);
        if (!overridePath.empty())
            return overridePath;
    }
    if (!UsesFallback())
        return std::string(std::getenv("XDG_RUNTIME_DIR")) + "/melodeck/adapters";
    return FallbackParent() + "/adapters";
}

std::string PrivateParent()
{
    {
        std::lock_guard<std::mutex> g(lock);
        if (!overridePath.empty()) {
            // For example, "/run/x/adapters" with the flag gives "/run/x", and "/adapters" gives
            // "/". A path without a slash, or one set without the flag, gives empty, which means
            // no parent is checked.
            const size_t slash = overridePath.find_last_of('/');
            if (!overrideParentPrivate || slash == std::string::npos)
                return {};
            return slash == 0 ? "/" : overridePath.substr(0, slash);
        }
    }
    return UsesFallback() ? FallbackParent() : std::string();
}

void SetDirectory(const std::string& path, bool parentMustBePrivate)
{
    std::lock_guard<std::mutex> g(lock);
    overridePath = path;
    overrideParentPrivate = parentMustBePrivate;
}

}  // namespace virtual_adapters
