#include "app/ControlStyle.h"

// Native controls elsewhere already fit the dialog's rows.
void ApplyCompactControlStyle() {}
