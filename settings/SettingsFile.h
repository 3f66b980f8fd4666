#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "engine/KeyboardEngine.h"

// The settings file: the twelve instrument presets, the selected preset and
// the metronome's settings, 21 little-endian bytes with no header:
//   0 selected preset, 1 preset count (12), 2..13 programs,
//   14..17 time signature (int32), 18 downbeat note, 19 upbeat note, 20 volume.
// A reader takes min(count, 12) program bytes and the next field follows them
// directly, so a count above 12 still reads the time signature from byte 14.

enum class tSettingsResult {
    Ok,
    Unreadable, // could not be opened or read; nothing applied
    Damaged,    // ends before its last field; nothing applied
    Unwritable, // could not be written; an existing file is left as it was
};

struct tSettings {
    uint8_t selectedPreset = 0;
    CKeyboardEngine::Presets presets{};
    int32_t timeSignature = 3;
    uint8_t downbeatNote = 76;
    uint8_t upbeatNote = 77;
    uint8_t volume = 64;
};

constexpr size_t kSettingsFileSize = 21;

std::array<uint8_t, kSettingsFileSize> EncodeSettings(const tSettings& settings);

// Decodes `bytes` over `settings`, which holds the values in force: presets
// past a count below 12 keep them, and so does every stored value out of its
// range (selected preset above 11, program above 127, time signature outside
// 0..3, a metronome note outside 35..81, volume above 127) while the rest of
// the file applies. Damaged (and `settings` untouched) when the bytes end early.
tSettingsResult DecodeSettings(std::span<const uint8_t> bytes, tSettings& settings);

tSettings ReadEngineSettings(CKeyboardEngine& engine);

// Writes a temporary file beside `path`, flushes it to the disk and renames it
// over `path`, so the file is never found half-written and a failure leaves
// the old one whole. False on any failure; no temporary file is left.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// The settings written as above.
tSettingsResult SaveSettings(const tSettings& settings, const std::filesystem::path& path);
// The engine's settings, read through its locked getters, saved as above.
tSettingsResult SaveSettings(CKeyboardEngine& engine, const std::filesystem::path& path);
// Applies the whole file or, on any failure, nothing.
tSettingsResult LoadSettings(CKeyboardEngine& engine, const std::filesystem::path& path);

// "settings.set" in `folder`.
std::filesystem::path SettingsPathIn(const std::filesystem::path& folder);
// The folder of the running program's file; empty when it cannot be found.
std::filesystem::path ProgramFolder();
// Loads "settings.set" from `folder`, or from the program's folder when
// `folder` is empty (Unreadable when that cannot be found either).
tSettingsResult LoadDefaultSettings(CKeyboardEngine& engine, const std::filesystem::path& folder = {});
