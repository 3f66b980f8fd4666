#include "app/SettingsPath.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Builds the settings folder's base from XDG_CONFIG_HOME when it is absolute, otherwise from
// HOME/.config, looking the home up in the password database when HOME is unset or empty.
fs::path ConfigHome()
{
    // Relative values are ignored, as the base directory convention asks.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
        return xdg;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
        return {};
    return fs::path(home) / ".config";
}

} // namespace

std::filesystem::path DefaultSettingsPath()
{
    const fs::path base = ConfigHome();
    if (base.empty())
        return {};
    const fs::path dir = base / "melodeck";
    std::error_code ec;
    // A failure to create the folder is taken into ec and ignored, and the path is returned
    // anyway.
    fs::create_directories(dir, ec);
    return dir / "settings.set";
}
