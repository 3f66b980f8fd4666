#pragma once

#include <filesystem>
#include <string>

// The serial port the user last connected to through Keyboard Input, so that
// start-up can try that one port again (and no other: opening a port may
// reset whatever is behind it). One line of UTF-8 text in a small file beside
// the settings file; the settings file itself keeps its format.
namespace remembered_port {

// The file beside settingsPath; empty when settingsPath is.
std::filesystem::path FileBeside(const std::filesystem::path& settingsPath);

// The remembered port's name; empty when there is none, or the file holds
// anything but one serial-port name (it is outside input like any file).
std::wstring Read(const std::filesystem::path& file);
bool Write(const std::filesystem::path& file, const std::wstring& name);

} // namespace remembered_port
