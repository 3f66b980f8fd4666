/*
 * Finds the program's folder on Windows from the running module's own file name.
 */
#include "settings/SettingsFile.h"

#include <windows.h>

#include <string>
#include <vector>

std::filesystem::path ProgramFolder()
{
    // Grows past MAX_PATH rather than settling for a cut path.
    std::vector<wchar_t> buffer(MAX_PATH);
    // A result equal to the buffer size means the name was cut, so the buffer doubles and the call
    // is retried. The largest buffer tried is 128 × MAX_PATH; past that the result is empty.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
    return {};
}
