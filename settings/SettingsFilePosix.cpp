#include "settings/SettingsFile.h"
#include "settings/SettingsFilePlatform.h"

#include <unistd.h>

#include <system_error>

namespace settingsfile {

std::FILE* OpenFile(const std::filesystem::path& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

bool SyncToDisk(std::FILE* file)
{
    return fsync(fileno(file)) == 0;
}

} // namespace settingsfile

std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path())
        return {};
    return self.parent_path();
}
