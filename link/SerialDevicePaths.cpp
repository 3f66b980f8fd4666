/*
 * Keeps a process-wide list of extra device paths behind one mutex; each function locks it.
 */
#include "link/SerialDevicePaths.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex lock;
std::vector<std::string> paths;
} // namespace

void RegisterSerialDevicePath(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock);
    // Empty paths are ignored and duplicates are skipped, so registration order is kept.
    if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
        paths.push_back(path);
}

void UnregisterSerialDevicePath(const std::string& path)
{
    std::lock_guard<std::mutex> g(lock);
    // Removing a path that is not listed changes nothing.
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
}

std::vector<std::string> RegisteredSerialDevicePaths()
{
    std::lock_guard<std::mutex> g(lock);
    // Returns a copy, so callers iterate without holding the lock.
    return paths;
}
