// The settings file as the program loads it: any bytes, read over the values
// in force and applied to an engine, or refused whole. What was applied must
// lie in range, and a file the reader took must say the same once written
// back by the writer.

#include "engine/KeyboardEngine.h"
#include "fuzz/MemoryFile.h"
#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "settings/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>

namespace {

fuzzfile::MemoryFile* file;
CKeyboardEngine* engine;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    midisys::OverrideDevices({std::make_shared<midisys::tNullMidiDevice>()});
    file = new fuzzfile::MemoryFile;
    engine = new CKeyboardEngine;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tSettings decoded;
    const tSettingsResult result = DecodeSettings(std::span(data, size), decoded);
    if (result == tSettingsResult::Ok) {
        Check(decoded.selectedPreset < 12, "selected preset out of range");
        for (uint8_t p : decoded.presets)
            Check(p <= 127, "program out of range");
        Check(decoded.timeSignature >= 0 && decoded.timeSignature <= 3, "time signature out of range");
        Check(decoded.volume <= 127, "volume out of range");
        // Written back and read again, it says the same.
        const auto bytes = EncodeSettings(decoded);
        tSettings again;
        Check(DecodeSettings(bytes, again) == tSettingsResult::Ok, "own file refused");
        Check(again.selectedPreset == decoded.selectedPreset && again.presets == decoded.presets &&
                  again.timeSignature == decoded.timeSignature &&
                  again.downbeatNote == decoded.downbeatNote && again.upbeatNote == decoded.upbeatNote &&
                  again.volume == decoded.volume,
              "a file written back reads differently");
    }

    // The same bytes through the file and onto the engine.
    file->Hold(data, size);
    const tSettings before = ReadEngineSettings(*engine);
    const tSettingsResult loaded = LoadSettings(*engine, file->Path());
    Check(loaded == result, "the file and the bytes read differently");
    const tSettings after = ReadEngineSettings(*engine);
    if (loaded != tSettingsResult::Ok)
        Check(after.presets == before.presets && after.selectedPreset == before.selectedPreset,
              "a refused file changed the engine");
    Check(after.selectedPreset < 12, "engine preset out of range");
    return 0;
}
