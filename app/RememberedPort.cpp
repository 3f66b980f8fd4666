/*
 * Keeps the remembered port name as one line of text in a file beside the settings file. Read
 * gives back a name only when the file holds at most kMaxBytes, its first line has no control
 * bytes, decodes as UTF-8 and is a serial-port name; any other case yields an empty string. Write
 * checks the name the same way before replacing the file as a whole.
 */
#include "app/RememberedPort.h"

#include "hi/ConnectionTransports.h"
#include "settings/SettingsFile.h"
#include "sys/Text.h"

#include <cstdint>
#include <fstream>

namespace remembered_port {
namespace {

// Far above any device path; a bigger file is not ours.
constexpr std::streamsize kMaxBytes = 4096;

} // namespace

std::filesystem::path FileBeside(const std::filesystem::path& settingsPath)
{
    if (settingsPath.empty())
        return {};
    return settingsPath.parent_path() / "serial-port.txt";
}

std::wstring Read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    // One byte more than the limit is read, so a file of exactly 4096 bytes is accepted while one
    // of 4097 gives got 4097 and is refused; an empty file gives 0 and is refused too.
    std::string text(static_cast<size_t>(kMaxBytes) + 1, '\0');
    in.read(text.data(), kMaxBytes + 1);
    const std::streamsize got = in.gcount();
    if (got <= 0 || got > kMaxBytes)
        return {};
    text.resize(static_cast<size_t>(got));
    // Only the first line counts, so the newline Write appends, or a CRLF ending, is cut off here.
    if (const size_t end = text.find_first_of("\r\n"); end != std::string::npos)
        text.resize(end);
    // Any control byte left after the cut (a tab, NUL or stray CR) rejects the whole file.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return {};
    }
    std::wstring name;
    if (!text::FromUtf8(text, name))
        return {};
    return connection_names::IsSerialPortName(name) ? name : std::wstring();
}

bool Write(const std::filesystem::path& file, const std::wstring& name)
{
    if (file.empty() || !connection_names::IsSerialPortName(name))
        return false;
    std::string text;
    if (!text::ToUtf8(name, text))
        return false;
    text += '\n';
    // As the settings: a failed write leaves the old name whole.
    return WriteFileAtomically(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

} // namespace remembered_port
