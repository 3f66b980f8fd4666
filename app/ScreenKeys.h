#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

// The keys of the on-screen keyboard the user holds, by the mouse and by the
// computer keyboard at once if need be, so that each key sounds once however
// many hold it, and every one can be let go together.
class tScreenKeys {
public:
    static constexpr int kKeyCount = 12;
    enum tSource : uint8_t { kMouse = 1, kComputerKeys = 2 };
    // Called when a key starts or stops being held (0 = C .. 11 = B).
    using tPlay = std::function<void(uint8_t position, bool pressed)>;

    explicit tScreenKeys(tPlay play) : play_(std::move(play)) {}

    // A position outside the octave is ignored; a source pressing a key it
    // already holds (a repeating key) changes nothing.
    void Press(int position, tSource source);
    void Release(int position, tSource source);
    void ReleaseAll();
    bool IsHeld(int position) const;

private:
    tPlay play_;
    std::array<uint8_t, kKeyCount> holders_{}; // the sources holding each key
};

// The computer keyboard plays as the board emulator's terminal does: the
// letters a w s e d f t g y h u j are C .. B, z and x step the octave.
namespace computer_keys {
// The key position of a letter's key code (either case), -1 for none.
int PositionOf(int keyCode);
// -1 for the octave down key, +1 for up, 0 for any other.
int OctaveStepOf(int keyCode);
} // namespace computer_keys
