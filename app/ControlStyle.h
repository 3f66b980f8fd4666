#pragma once

// Fits the toolkit's controls to the dialog's rows where its theme would make
// them taller than the layout allows. Call once before creating windows.
void ApplyCompactControlStyle();
