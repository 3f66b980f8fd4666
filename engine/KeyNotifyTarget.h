#pragma once

#include <cstdint>

// Messages the engine sends to the on-screen keyboard. The numbers are those
// of the window system's application range so that a window can take them as
// they are.
constexpr uint32_t kWmApp = 0x8000;
// wParam = kFirstKeyNumber + key position (0 = C .. 11 = B), lParam = 1 pressed, 0 released.
constexpr uint32_t kKeyStateMessage = kWmApp;
// wParam = lParam = 0: show every key released.
constexpr uint32_t kReleaseAllKeysMessage = kWmApp + 1;
// The keyboard control's number for the C of octave 4, whatever octave plays.
constexpr uint32_t kFirstKeyNumber = 51;

// Where key notifications go. The engine calls Post on its worker thread while
// holding the engine lock, and the user-interface thread takes that lock to
// read the engine: Post must therefore only queue the message and return,
// never wait for the receiving thread nor call back into the engine.
// Messages must reach the receiver in the order they were posted.
class iKeyNotifyTarget {
public:
    virtual ~iKeyNotifyTarget() = default;
    virtual void Post(uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;
};
