/*
 * Each key keeps a bit mask of the sources holding it, and play_ is called only when that mask
 * turns from empty to non-empty or back. A key held by the mouse and the computer keyboard at once
 * therefore sounds one note and stops once. The computer_keys functions find a letter's key by its
 * index in a fixed layout string.
 */
#include "app/ScreenKeys.h"

#include <string_view>

void tScreenKeys::Press(int position, tSource source)
{
    if (position < 0 || position >= kKeyCount)
        return;
    uint8_t& holders = holders_[static_cast<size_t>(position)];
    const bool wasHeld = holders != 0;
    // Or-ing in a bit the mask already has changes nothing, so a repeating key sends no second
    // note.
    holders |= source;
    if (!wasHeld)
        play_(static_cast<uint8_t>(position), true);
}

void tScreenKeys::Release(int position, tSource source)
{
    if (position < 0 || position >= kKeyCount)
        return;
    uint8_t& holders = holders_[static_cast<size_t>(position)];
    if (holders == 0)
        return;
    // With mouse and keys both holding (mask 3), releasing the keys leaves 1 and the note sounds
    // on until the mouse lets go as well.
    holders &= static_cast<uint8_t>(~source);
    if (holders == 0)
        play_(static_cast<uint8_t>(position), false);
}

void tScreenKeys::ReleaseAll()
{
    for (int position = 0; position < kKeyCount; ++position) {
        uint8_t& holders = holders_[static_cast<size_t>(position)];
        if (holders != 0) {
            holders = 0;
            play_(static_cast<uint8_t>(position), false);
        }
    }
}

bool tScreenKeys::IsHeld(int position) const
{
    return position >= 0 && position < kKeyCount && holders_[static_cast<size_t>(position)] != 0;
}

namespace computer_keys {

namespace {
constexpr std::string_view kLayout = "AWSEDFTGYHUJ";

int Upper(int keyCode)
{
    return keyCode >= 'a' && keyCode <= 'z' ? keyCode - 'a' + 'A' : keyCode;
}
} // namespace

int PositionOf(int keyCode)
{
    const int code = Upper(keyCode);
    // Codes outside 1..127 are not searched, since they would not fit a char; 'd' becomes 'D' and
    // is found at 4, which is E.
    const size_t at = code > 0 && code < 128 ? kLayout.find(static_cast<char>(code)) : std::string_view::npos;
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int OctaveStepOf(int keyCode)
{
    switch (Upper(keyCode)) {
    case 'Z':
        return -1;
    case 'X':
        return 1;
    default:
        return 0;
    }
}

} // namespace computer_keys
