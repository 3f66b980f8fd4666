#include "app/SettingsPath.h"

#include <windows.h>

#include <filesystem>

std::filesystem::path DefaultSettingsPath()
{
    wchar_t module[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    // A path cut at MAX_PATH would name some other folder: use the current one.
    if (length == 0 || length >= MAX_PATH)
        return "settings.set";
    return std::filesystem::path(module).parent_path() / "settings.set";
}
