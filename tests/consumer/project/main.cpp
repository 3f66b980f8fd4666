#include "engine/KeyboardEngine.h"
#include "settings/SettingsFile.h"
#include "sys/Text.h"

#include <cstdio>

// Reaches the lowest and the highest layer of the core through melodeck_core.
int main()
{
    CKeyboardEngine engine;
    const tSettings settings = ReadEngineSettings(engine);
    if (text::Wide("Caf\xC3\xA9") != L"Caf\u00E9" || settings.presets.size() != 12) {
        std::fputs("consumer: the core did not answer as it should\n", stderr);
        return 1;
    }
    std::puts("consumer: linked melodeck_core");
    return 0;
}
