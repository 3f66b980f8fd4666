#pragma once

#include <string>

// Where virtual adapters live on POSIX systems: every entry of this folder is
// an adapter whose serial number is the entry's name and which is a symlink to
// a tty. The board emulator registers itself here; the adapter library lists
// the entries.
namespace virtual_adapters {

// $XDG_RUNTIME_DIR/melodeck/adapters, or /tmp/melodeck-<uid>/adapters without
// that variable; a folder set with SetDirectory wins over both.
std::string Directory();

// Points the adapter library and the emulator at another folder (tests use
// one folder each so that suites running side by side never meet). Empty
// restores the default.
void SetDirectory(const std::string& path);

}  // namespace virtual_adapters
