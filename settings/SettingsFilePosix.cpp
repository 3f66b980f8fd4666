/*
 * Finds the program's folder on POSIX by reading the /proc/self/exe link, and returns empty when
 * the link cannot be read.
 */
#include "settings/SettingsFile.h"

#include <system_error>

std::filesystem::path ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path())
        return {};
    return self.parent_path();
}
