#include "ui/IconButton.h"

void CIconButton::MakeCompact()
{
    // Native buttons already centre a 16 x 16 icon in 14 x 14 dialog units.
}
