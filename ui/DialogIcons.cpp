/*
 * Maps a resource number to one of the embedded XPM images, or to an invalid bitmap outside
 * kPlay..kFourBeats.
 */
#include "ui/DialogIcons.h"

#include "res/icons/four_notes.xpm"
#include "res/icons/one_note.xpm"
#include "res/icons/play.xpm"
#include "res/icons/three_notes.xpm"
#include "res/icons/two_notes.xpm"

namespace dialog_icons {

wxBitmap Load(int resourceId)
{
    static const char* const* const kIcons[] = {play_xpm, one_note_xpm, two_notes_xpm, three_notes_xpm,
                                                four_notes_xpm};
    if (resourceId < kPlay || resourceId > kFourBeats)
        return wxBitmap();
    // The table follows the numbers, so 136 gives play and 140 gives four notes.
    return wxBitmap(kIcons[resourceId - kPlay]);
}

} // namespace dialog_icons
