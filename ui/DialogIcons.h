#pragma once

#include <wx/bitmap.h>

// The dialogs' own 16 x 16 icons, embedded in the program, by resource number:
// 136 play, 137..140 one to four beamed notes. An unknown number gives an
// invalid bitmap.
namespace dialog_icons {

constexpr int kPlay = 136;
constexpr int kOneBeat = 137;
constexpr int kFourBeats = 140;

wxBitmap Load(int resourceId);

} // namespace dialog_icons
