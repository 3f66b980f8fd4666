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

// The folder above Directory() that must be as private as the folder itself:
// /tmp/melodeck-<uid> for the fallback in the shared /tmp, where another user
// could otherwise have made it first; empty where the folder's parent is the
// user's by its nature ($XDG_RUNTIME_DIR) or was chosen by hand.
std::string PrivateParent();

// Points the adapter library and the emulator at another folder (tests use
// one folder each so that suites running side by side never meet). Empty
// restores the default. With parentMustBePrivate the folder's parent is
// checked as the fallback's is.
void SetDirectory(const std::string& path, bool parentMustBePrivate = false);

}  // namespace virtual_adapters
