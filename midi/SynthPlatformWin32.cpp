#include "midi/FluidSynthSink.h"
#include "midi/SynthPlatform.h"

#include "sys/Text.h"

#include <windows.h>

#include <filesystem>
#include <vector>

namespace midisys {

namespace {

std::filesystem::path ProgramFolder()
{
    // Grows past MAX_PATH rather than settling for a cut path.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

} // namespace

// The installer puts the General MIDI SoundFont beside the program. Names are
// UTF-8, which FluidSynth and sys::OpenFile turn into the system's wide names.
std::vector<std::string> SynthSoundFontCandidates()
{
    const std::filesystem::path folder = ProgramFolder();
    if (folder.empty())
        return {};
    const std::string font = text::PathToUtf8(folder / L"TimGM6mb.sf2");
    if (font.empty())
        return {};
    return {font};
}

// FluidSynth's Windows drivers refill long timer-driven buffers (80 ms and
// more), too late for live playing, and are not built: the synth plays on
// the audio engine's stream alone.
const char* SynthCardDriver()
{
    return nullptr;
}

} // namespace midisys
