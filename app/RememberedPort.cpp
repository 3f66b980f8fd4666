#include "app/RememberedPort.h"

#include "hi/ConnectionTransports.h"

#include <fstream>
#include <system_error>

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
    std::string text(static_cast<size_t>(kMaxBytes) + 1, '\0');
    in.read(text.data(), kMaxBytes + 1);
    const std::streamsize got = in.gcount();
    if (got <= 0 || got > kMaxBytes)
        return {};
    text.resize(static_cast<size_t>(got));
    if (const size_t end = text.find_first_of("\r\n"); end != std::string::npos)
        text.resize(end);
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return {};
    }
    std::wstring name;
    try {
        name = std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
    } catch (const std::exception&) {
        return {}; // not UTF-8
    }
    return connection_names::IsSerialPortName(name) ? name : std::wstring();
}

bool Write(const std::filesystem::path& file, const std::wstring& name)
{
    if (file.empty() || !connection_names::IsSerialPortName(name))
        return false;
    std::u8string text;
    try {
        text = std::filesystem::path(name).u8string();
    } catch (const std::exception&) {
        return false;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size()));
    out.put('\n');
    return static_cast<bool>(out);
}

} // namespace remembered_port
