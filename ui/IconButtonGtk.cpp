#include "ui/IconButton.h"

void CIconButton::MakeCompact()
{
    // The theme pads buttons by several pixels on each side and gives them a
    // minimum size; a 14 x 14 dialog-unit button would clip its icon.
    GTKApplyCssStyle("* { padding: 0; min-width: 0; min-height: 0; }");
}
