/*
 * Turns tSettings into the 21-byte file layout and back, and moves settings between that file and
 * the engine. Saving reads the engine's getters into a tSettings, encodes it, and passes the bytes
 * to WriteFileAtomically. That function writes a randomly named temporary file beside the target,
 * syncs it to the disk and renames it over the target. Loading starts from the engine's current
 * values and decodes the bytes it read over them. Only when decoding succeeds does it set the
 * presets, then the selected preset, then the metronome.
 */
#include "settings/SettingsFile.h"

#include "sys/OpenFile.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <system_error>

namespace {

// Written into byte 1, and also the most program bytes a reader ever takes, whatever count the
// file holds.
constexpr uint8_t kStoredPresetCount = 12;
constexpr uint8_t kMaxProgram = 127;
constexpr int32_t kMaxTimeSignature = 3;
// The General MIDI percussion keys the metronome can play.
constexpr uint8_t kLowestPercussionNote = 35;
constexpr uint8_t kHighestPercussionNote = 81;
constexpr uint8_t kMaxVolume = 127;

bool IsPercussionNote(uint8_t note)
{
    return note >= kLowestPercussionNote && note <= kHighestPercussionNote;
}

struct tFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using tFile = std::unique_ptr<std::FILE, tFileCloser>;

std::filesystem::path TemporaryPathBeside(const std::filesystem::path& path)
{
    std::random_device rd;
    // Two 32-bit draws give a 64-bit tag, printed as 16 hex digits after the full file name. The
    // temporary file therefore sits in the target's own folder, where the rename can replace the
    // target.
    const uint64_t tag = (uint64_t(rd()) << 32) ^ rd();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(tag));
    std::filesystem::path tmp = path;
    tmp += suffix;
    return tmp;
}

bool WriteWhole(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    tFile file(sys::OpenFile(path, "wb"));
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Each step runs even after an earlier one failed, so the file is always flushed, synced and
    // closed, and `ok` collects every failure.
    ok = std::fflush(file.get()) == 0 && ok;
    ok = sys::SyncToDisk(file.get()) && ok;
    // release hands the handle to fclose so the closer does not close it again, and a failure
    // reported by fclose itself counts too.
    return std::fclose(file.release()) == 0 && ok;
}

} // namespace

std::array<uint8_t, kSettingsFileSize> EncodeSettings(const tSettings& s)
{
    std::array<uint8_t, kSettingsFileSize> bytes{};
    bytes[0] = s.selectedPreset;
    bytes[1] = kStoredPresetCount;
    for (size_t i = 0; i < s.presets.size(); ++i)
        bytes[2 + i] = s.presets[i];
    // Stored little-endian: 3 becomes bytes 14..17 = 03 00 00 00, and a negative value keeps its
    // two's-complement bits.
    const auto ts = static_cast<uint32_t>(s.timeSignature);
    for (size_t i = 0; i < 4; ++i)
        bytes[14 + i] = static_cast<uint8_t>(ts >> (8 * i));
    bytes[18] = s.downbeatNote;
    bytes[19] = s.upbeatNote;
    bytes[20] = s.volume;
    return bytes;
}

tSettingsResult DecodeSettings(std::span<const uint8_t> bytes, tSettings& settings)
{
    // Byte 1 must exist before the count can place the fields that follow it.
    if (bytes.size() < 2)
        return tSettingsResult::Damaged;
    const uint8_t selected = bytes[0];
    // Example: a count of 5 puts the metronome at byte 7 and needs 14 bytes. A count of 200 is
    // taken as 12, so the time signature still starts at byte 14.
    const size_t count = std::min<size_t>(bytes[1], kStoredPresetCount);
    const size_t metronomeAt = 2 + count;
    if (bytes.size() < metronomeAt + 7)
        return tSettingsResult::Damaged;

    tSettings s = settings;
    // Each out-of-range field is skipped on its own and keeps the value it already had; the rest
    // still apply.
    for (size_t i = 0; i < count; ++i) {
        if (bytes[2 + i] <= kMaxProgram)
            s.presets[i] = bytes[2 + i];
    }
    if (selected < kStoredPresetCount)
        s.selectedPreset = selected;
    uint32_t ts = 0;
    for (size_t i = 0; i < 4; ++i)
        ts |= uint32_t(bytes[metronomeAt + i]) << (8 * i);
    // The unsigned compare also rejects negatives: -1 reads as 0xFFFFFFFF and keeps the value in
    // force.
    if (ts <= uint32_t(kMaxTimeSignature))
        s.timeSignature = static_cast<int32_t>(ts);
    const uint8_t downbeat = bytes[metronomeAt + 4];
    const uint8_t upbeat = bytes[metronomeAt + 5];
    const uint8_t volume = bytes[metronomeAt + 6];
    if (IsPercussionNote(downbeat))
        s.downbeatNote = downbeat;
    if (IsPercussionNote(upbeat))
        s.upbeatNote = upbeat;
    if (volume <= kMaxVolume)
        s.volume = volume;
    settings = s;
    return tSettingsResult::Ok;
}

tSettings ReadEngineSettings(CKeyboardEngine& engine)
{
    tSettings s;
    s.selectedPreset = engine.GetPresetIndex();
    s.presets = engine.GetPresets();
    engine.GetMetronome(s.timeSignature, s.downbeatNote, s.upbeatNote, s.volume);
    return s;
}

tSettingsResult SaveSettings(CKeyboardEngine& engine, const std::filesystem::path& path)
{
    return SaveSettings(ReadEngineSettings(engine), path);
}

bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> bytes)
{
    if (path.empty())
        return false;
    const std::filesystem::path tmp = TemporaryPathBeside(path);
    std::error_code ec;
    // A failed write removes the partial temporary file; the target has not been touched yet.
    if (!WriteWhole(tmp, bytes)) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    // The rename replaces an existing target. If it fails, the temporary file is removed and the
    // old file stays as it was.
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return false;
    }
    return true;
}

tSettingsResult SaveSettings(const tSettings& settings, const std::filesystem::path& path)
{
    return WriteFileAtomically(path, EncodeSettings(settings)) ? tSettingsResult::Ok
                                                               : tSettingsResult::Unwritable;
}

tSettingsResult LoadSettings(CKeyboardEngine& engine, const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return tSettingsResult::Unreadable;
    tFile file(sys::OpenFile(path, "rb"));
    if (!file)
        return tSettingsResult::Unreadable;
    // Never more than the longest file a reader takes anything from.
    std::array<uint8_t, kSettingsFileSize> bytes{};
    // A short file is not an error here. Fewer than 21 bytes without a read error go on to
    // DecodeSettings, which decides whether they reach the last field; bytes past 21 are never
    // read.
    const size_t n = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (n < bytes.size() && std::ferror(file.get()))
        return tSettingsResult::Unreadable;

    // Because decoding runs over the engine's current values, fields that are out of range keep
    // what the engine already has.
    tSettings s = ReadEngineSettings(engine);
    const tSettingsResult result = DecodeSettings(std::span(bytes.data(), n), s);
    if (result != tSettingsResult::Ok)
        return result;
    // Reached only on Ok, so the engine receives the whole file or nothing.
    engine.SetPresets(s.presets);
    engine.SelectPreset(s.selectedPreset);
    engine.SetMetronome(s.timeSignature, s.downbeatNote, s.upbeatNote, s.volume);
    return tSettingsResult::Ok;
}

std::filesystem::path SettingsPathIn(const std::filesystem::path& folder)
{
    return folder / "settings.set";
}

tSettingsResult LoadDefaultSettings(CKeyboardEngine& engine, const std::filesystem::path& folder)
{
    const std::filesystem::path where = folder.empty() ? ProgramFolder() : folder;
    if (where.empty())
        return tSettingsResult::Unreadable;
    return LoadSettings(engine, SettingsPathIn(where));
}
