#pragma once

#include <cstdio>
#include <filesystem>

// What the settings file needs from the operating system; one translation
// unit per platform.
namespace settingsfile {

// mode as for fopen ("rb", "wb").
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);
// Pushes what was written onto the disk, so the rename that follows never
// exposes a file whose contents are still only in memory.
bool SyncToDisk(std::FILE* file);

} // namespace settingsfile
