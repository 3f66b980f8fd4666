/*
 * POSIX file helpers: fopen on the path's native narrow string, and fsync on the stream's
 * descriptor. fsync does not push stdio's buffer, so callers fflush first, as WriteWhole does.
 */
#include "sys/OpenFile.h"

#include <unistd.h>

#include <cerrno>

namespace sys {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode)
{
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    return std::fopen(path.c_str(), mode);
}

bool SyncToDisk(std::FILE* file)
{
    return fsync(fileno(file)) == 0;
}

} // namespace sys
