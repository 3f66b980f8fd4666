#include "sys/OpenFile.h"

#include <io.h>

#include <cerrno>
#include <string>

namespace sys {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode)
{
    if (path.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // The path is UTF-16 already; the mode is plain ASCII.
    const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(path.c_str(), wideMode.c_str());
}

bool SyncToDisk(std::FILE* file)
{
    return _commit(_fileno(file)) == 0;
}

} // namespace sys
