#include "app/MelodeckApp.h"

wxIMPLEMENT_APP(CMelodeckApp);
