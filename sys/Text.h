#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

// Text where it crosses a boundary: UTF-8 bytes (files, the board, USB
// descriptors, POSIX file names, terminals), wide strings (the program's own
// text: UTF-32 where wchar_t is 32 bits, UTF-16 on Windows) and the system's
// file names. The same on every locale: nothing here asks the C library.
namespace text {

// Strict conversions: false (and out emptied) on anything that is not
// well-formed, such as an overlong or cut-off sequence, a byte that starts
// nothing, a surrogate, or a code point above U+10FFFF.
bool FromUtf8(std::string_view bytes, std::wstring& out);
bool ToUtf8(std::wstring_view text, std::string& out);

// Empty when the text does not convert: for callers to whom a name that does
// not convert is as good as none.
std::wstring Wide(std::string_view bytes);
std::string Utf8(std::wstring_view text);

// For showing bytes from outside: each byte that does not start a well-formed
// sequence becomes '?', and so does every control character. At most maxChars
// characters come out, so a long input cannot make a long label.
std::wstring Shown(std::string_view bytes, size_t maxChars = std::wstring::npos);
// The same the other way, for a terminal or a log: what does not convert
// shows as '?'.
std::string ShownUtf8(std::wstring_view text);

// The system's file names: bytes taken as UTF-8 on POSIX, UTF-16 on Windows.
// A name that cannot be put in the system's form gives an empty path, which
// opens nothing.
std::filesystem::path PathFromWide(std::wstring_view name);
std::filesystem::path PathFromUtf8(std::string_view name);
// Empty when the path's name is not well-formed in the system's encoding.
std::wstring PathToWide(const std::filesystem::path& path);
std::string PathToUtf8(const std::filesystem::path& path);
// For showing a path to the user: what does not convert shows as '?'.
std::wstring PathShown(const std::filesystem::path& path);

} // namespace text
