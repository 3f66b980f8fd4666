#include "app/RememberedPort.h"

#include "hi/ConnectionTransports.h"

#include <cstdint>
#include <fstream>

namespace remembered_port {
namespace {

// Far above any device path; a bigger file is not ours.
constexpr std::streamsize kMaxBytes = 4096;

// UTF-8 both ways, whatever the locale (a C locale converts no byte above
// 0x7F) and whatever the width of wchar_t (UTF-16 on Windows). False on
// anything that is not a well-formed code point.
bool ToUtf8(const std::wstring& text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint32_t>(text[i]);
        if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            const uint32_t low = static_cast<uint32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
            return false;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

bool FromUtf8(const std::string& bytes, std::wstring& out)
{
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const int extra = b < 0x80             ? 0
                          : (b & 0xE0) == 0xC0 ? 1
                          : (b & 0xF0) == 0xE0 ? 2
                          : (b & 0xF8) == 0xF0 ? 3
                                               : -1;
        // The sequence must end inside the text: never read past it.
        if (extra < 0 || bytes.size() - i < static_cast<size_t>(extra) + 1)
            return false;
        uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        if (sizeof(wchar_t) == 2 && c >= 0x10000) {
            out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(c);
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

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
    if (!FromUtf8(text, name))
        return {};
    return connection_names::IsSerialPortName(name) ? name : std::wstring();
}

bool Write(const std::filesystem::path& file, const std::wstring& name)
{
    if (file.empty() || !connection_names::IsSerialPortName(name))
        return false;
    std::string text;
    if (!ToUtf8(name, text))
        return false;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.put('\n');
    return static_cast<bool>(out);
}

} // namespace remembered_port
