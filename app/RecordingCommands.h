#pragma once

#include <filesystem>

// The files File > Record... writes for the name chosen: a WAV file for
// ".wav", a MIDI file for ".mid" or ".midi" (in any case), and both, side by
// side under that name, for anything else.
struct tRecordingPaths {
    std::filesystem::path wav;
    std::filesystem::path midi;
};
tRecordingPaths RecordingPathsFor(const std::filesystem::path& chosen);
