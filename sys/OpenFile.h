#pragma once

#include <cstdio>
#include <filesystem>

// Files opened by their full name, whatever it holds: on Windows the narrow
// C library calls take the ANSI code page and fail on a name outside it, so
// every file the program writes or reads by name goes through here. One
// translation unit per platform.
namespace sys {

// mode as for fopen ("rb", "wb", "wb+"); nullptr with errno set when the file
// cannot be opened, or when the path is empty.
std::FILE* OpenFile(const std::filesystem::path& path, const char* mode);
// Pushes what was written onto the disk, so that a rename that follows never
// exposes a file whose contents are still only in memory.
bool SyncToDisk(std::FILE* file);

} // namespace sys
