/*
 * Converts between UTF-8 bytes, wide strings and file-system paths by hand, one code point at a
 * time. DecodeOne and NextWide each read one code point and return kInvalid on anything malformed;
 * AppendWide and AppendUtf8 write one out. The strict conversions stop and empty the output at the
 * first kInvalid, while the Shown functions put '?' in its place and go on. The path functions
 * validate a name by converting it, then build from the form the platform's path type stores.
 */
#include "sys/Text.h"

#include <cstdint>
#include <type_traits>

namespace text {
namespace {

// UTF-16 when wchar_t is two bytes, UTF-32 otherwise; this decides whether code points above
// U+FFFF become surrogate pairs.
constexpr bool kUtf16 = sizeof(wchar_t) == 2;
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool IsSurrogate(uint32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// The code point that starts at bytes[i] and its length; kInvalid when the
// bytes there are not a well-formed sequence. Never reads past the end.
char32_t DecodeOne(std::string_view bytes, size_t i, size_t& length)
{
    const auto b = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the count of continuation bytes: 0xxxxxxx none, 110xxxxx one, 1110xxxx
    // two, 11110xxx three; anything else, such as a lone continuation byte, starts nothing.
    const int extra = b < 0x80             ? 0
                      : (b & 0xE0) == 0xC0 ? 1
                      : (b & 0xF0) == 0xE0 ? 2
                      : (b & 0xF8) == 0xF0 ? 3
                                           : -1;
    // Set before the checks so that a caller skipping an invalid sequence moves on by one byte.
    length = 1;
    if (extra < 0 || bytes.size() - i < static_cast<size_t>(extra) + 1)
        return kInvalid;
    // Keeps the lead byte's payload bits: for C3 A9 this gives 0x03, and the next byte makes (0x03
    // << 6) | 0x29 = 0xE9.
    uint32_t c = extra == 0 ? b : b & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
        if ((next & 0xC0) != 0x80)
            return kInvalid;
        c = (c << 6) | (next & 0x3Fu);
    }
    // A longer encoding than needed is rejected: C0 80 decodes to 0, below the 0x80 that two bytes
    // must reach.
    static const uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[extra] || c > 0x10FFFF || IsSurrogate(c))
        return kInvalid;
    length = static_cast<size_t>(extra) + 1;
    return c;
}

void AppendWide(char32_t c, std::wstring& out)
{
    if (kUtf16 && c >= 0x10000) {
        // U+1F600 gives 0xF600 after subtracting 0x10000, so the pair is D83D then DE00.
        out += static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        out += static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        out += static_cast<wchar_t>(c);
    }
}

// The code point that starts at text[i]; kInvalid for a lone surrogate or a
// value no code point has.
char32_t NextWide(std::wstring_view text, size_t& i)
{
    uint32_t c = static_cast<uint32_t>(text[i++]);
    // A high surrogate followed by a low one joins into one code point; otherwise the unit falls
    // through and is rejected as a lone surrogate.
    if (kUtf16 && c >= 0xD800 && c <= 0xDBFF && i < text.size()) {
        const auto low = static_cast<uint32_t>(text[i]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++i;
            return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    // With 32-bit wchar_t every surrogate is invalid, and so is any value past U+10FFFF.
    if (IsSurrogate(c) || c > 0x10FFFF)
        return kInvalid;
    return c;
}

void AppendUtf8(char32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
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

} // namespace

bool FromUtf8(std::string_view bytes, std::wstring& out)
{
    out.clear();
    for (size_t i = 0; i < bytes.size();) {
        size_t length = 0;
        const char32_t c = DecodeOne(bytes, i, length);
        if (c == kInvalid) {
            out.clear();
            return false;
        }
        AppendWide(c, out);
        i += length;
    }
    return true;
}

bool ToUtf8(std::wstring_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const char32_t c = NextWide(text, i);
        if (c == kInvalid) {
            out.clear();
            return false;
        }
        AppendUtf8(c, out);
    }
    return true;
}

std::wstring Wide(std::string_view bytes)
{
    std::wstring out;
    FromUtf8(bytes, out);
    return out;
}

std::string Utf8(std::wstring_view text)
{
    std::string out;
    ToUtf8(text, out);
    return out;
}

std::wstring Shown(std::string_view bytes, size_t maxChars)
{
    std::wstring out;
    size_t shown = 0;
    // maxChars counts code points, so on UTF-16 a character above U+FFFF adds two units but counts
    // once.
    for (size_t i = 0; i < bytes.size() && shown < maxChars; ++shown) {
        size_t length = 0;
        const char32_t c = DecodeOne(bytes, i, length);
        // C0, DEL and C1: a terminal acts on U+009B as on ESC [.
        const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
        // An invalid sequence becomes a single '?' and moves on by one byte, so the rest of the
        // text still shows.
        AppendWide(c == kInvalid || control ? U'?' : c, out);
        i += length;
    }
    return out;
}

std::string ShownUtf8(std::wstring_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char32_t c = NextWide(text, i);
        AppendUtf8(c == kInvalid ? U'?' : c, out);
    }
    return out;
}

namespace {

// The path's own character type decides: bytes on POSIX, UTF-16 on Windows.
// Templates, so that only the branch of this platform is compiled.
template <typename Path> Path PathFromWideIn(std::wstring_view name)
{
    std::string bytes;
    // The name is converted only to prove it well-formed; for a wide path the bytes are dropped
    // and the original name is used.
    if (!ToUtf8(name, bytes))
        return {};
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>)
        return Path(std::wstring(name));
    else
        return Path(std::move(bytes));
}

template <typename Path> Path PathFromUtf8In(std::string_view name)
{
    std::wstring wide;
    if (!FromUtf8(name, wide))
        return {};
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>)
        return Path(std::move(wide));
    else
        return Path(std::string(name));
}

template <typename Path> std::wstring PathToWideIn(const Path& path)
{
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) {
        std::string check;
        // A wide native name holding a lone surrogate gives an empty result.
        return ToUtf8(path.native(), check) ? path.native() : std::wstring();
    } else {
        return Wide(path.native());
    }
}

template <typename Path> std::string PathToUtf8In(const Path& path)
{
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>) {
        return Utf8(path.native());
    } else {
        std::wstring check;
        return FromUtf8(path.native(), check) ? path.native() : std::string();
    }
}

template <typename Path> std::wstring PathShownIn(const Path& path)
{
    if constexpr (std::is_same_v<typename Path::value_type, wchar_t>)
        return Wide(ShownUtf8(path.native()));
    else
        return Shown(path.native());
}

} // namespace

std::filesystem::path PathFromWide(std::wstring_view name)
{
    return PathFromWideIn<std::filesystem::path>(name);
}

std::filesystem::path PathFromUtf8(std::string_view name)
{
    return PathFromUtf8In<std::filesystem::path>(name);
}

std::wstring PathToWide(const std::filesystem::path& path)
{
    return PathToWideIn(path);
}

std::string PathToUtf8(const std::filesystem::path& path)
{
    return PathToUtf8In(path);
}

std::wstring PathShown(const std::filesystem::path& path)
{
    return PathShownIn(path);
}

} // namespace text
