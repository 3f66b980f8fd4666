#include "app/MelodeckApp.h"

// The entry point is the platform's own (MelodeckMainPosix.cpp, MelodeckMainWin32.cpp).
wxIMPLEMENT_APP_NO_MAIN(CMelodeckApp);
