#pragma once

#include <filesystem>

// Where the settings file read at start-up and written at exit lives. On
// Windows that is "settings.set" beside the program; elsewhere the program's
// folder is not the user's to write, so it is
// $XDG_CONFIG_HOME/melodeck/settings.set (~/.config/melodeck/ by default).
// The folder is created when missing. Empty when no place can be found.
std::filesystem::path DefaultSettingsPath();
