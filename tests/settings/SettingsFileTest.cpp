/*
 * Tests saving and loading keyboard settings as a fixed binary file. Each fixture installs a
 * recording MIDI device and a virtual stream clock, then opens output 0 on a CKeyboardEngine so
 * program changes sent by a load can be inspected. Saves are checked byte by byte and against
 * leftover temporary files. Loads are checked for what they change, what they leave alone and
 * which program changes they send. DecodeSettings is tested on its own for how the preset count
 * places the later fields and how out-of-range values are skipped.
 */
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiSinks.h"
#include "midi/MidiSystem.h"
#include "midi/StreamClock.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Returns the whole file as bytes; a file that cannot be opened gives an empty vector.
Bytes ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncates first, so a shorter write fully replaces an older, longer file.
void WriteFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file as the program writes it, with every field distinct from the defaults.
const Bytes kSample{3, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 127, 2, 0, 0, 0, 35, 81, 100};

// Members are built in declaration order: the recording, then the device list wrapping it, then
// the engine, so the engine's output 0 is the recording device.
class SettingsFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(engine.OpenMidiOutput(0));
        // Drops whatever opening the output sent, so each test sees only its own messages.
        recording->Clear();
    }

    std::vector<fs::path> Entries() const
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename());
        return out;
    }

    // Program changes sent since the last call, as program numbers.
    std::vector<int> ProgramChanges()
    {
        std::vector<int> out;
        // 0xC0 is the program-change status; Data1 is the program number. The recording is cleared
        // so the next call sees only later messages.
        for (const auto& m : recording->WithStatus(0xC0))
            out.push_back(m.Data1());
        recording->Clear();
        return out;
    }

    tSettings Current() { return ReadEngineSettings(engine); }

    test_support::tTempFolder folder;
    const fs::path dir = fs::path(folder.Path());
    std::shared_ptr<midisys::tMidiRecording> recording = std::make_shared<midisys::tMidiRecording>();
    midisys::ScopedMidiDevices devices{{std::make_shared<midisys::tRecordingMidiDevice>(recording)},
                                       std::make_shared<midisys::tVirtualStreamClock>()};
    CKeyboardEngine engine;
};

// Compares only the six fields a settings file stores; octave, effect, output volume and tempo are
// not part of tSettings.
bool operator==(const tSettings& a, const tSettings& b)
{
    return a.selectedPreset == b.selectedPreset && a.presets == b.presets &&
           a.timeSignature == b.timeSignature && a.downbeatNote == b.downbeatNote &&
           a.upbeatNote == b.upbeatNote && a.volume == b.volume;
}

TEST_F(SettingsFileTest, WritesTheTwentyOneByteLayout)
{
    engine.SetPresets({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 127});
    engine.SelectPreset(3);
    // The time signature 0x01020302 lands at bytes 14 to 17 as 02 03 02 01, low byte first.
    ASSERT_TRUE(engine.SetMetronome(0x01020302, 35, 81, 100));
    const fs::path file = dir / "a.set";
    ASSERT_EQ(SaveSettings(engine, file), tSettingsResult::Ok);
    // The time signature's low byte first, whatever value it holds.
    EXPECT_EQ(ReadFile(file),
              (Bytes{3, 12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 127, 0x02, 0x03, 0x02, 0x01, 35, 81, 100}));
    // The directory holds only the target, so the temporary file used while saving was renamed or
    // removed.
    EXPECT_EQ(Entries(), std::vector<fs::path>{"a.set"}) << "no temporary file is left behind";
}

TEST_F(SettingsFileTest, SaveThenLoadRestoresPresetsSelectionAndMetronomeOnly)
{
    engine.SetPresets({10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120});
    engine.SelectPreset(11);
    ASSERT_TRUE(engine.SetMetronome(1, 37, 42, 5));
    const tSettings saved = Current();
    const fs::path file = dir / "round.set";
    ASSERT_EQ(SaveSettings(engine, file), tSettingsResult::Ok);

    // The second engine's octave, effect and output volume differ from their defaults, which shows
    // the load leaves them untouched rather than resetting them.
    CKeyboardEngine other;
    other.SetOctave(2);
    other.SelectEffect(1, false);
    other.SetOutputVolume(50);
    ASSERT_EQ(LoadSettings(other, file), tSettingsResult::Ok);
    EXPECT_TRUE(ReadEngineSettings(other) == saved);
    EXPECT_EQ(other.GetOctave(), 2);
    EXPECT_EQ(other.GetEffectIndex(), 1);
    EXPECT_EQ(other.GetOutputVolume(), 50);
    EXPECT_EQ(other.GetTempo(), 0);
}

TEST_F(SettingsFileTest, LoadSendsTheOldSelectionsNewProgramThenTheNewSelection)
{
    // Selected is preset 0; the file gives preset 0 program 1 and selects preset 3 (program 4).
    WriteFile(dir / "s.set", kSample);
    ASSERT_EQ(LoadSettings(engine, dir / "s.set"), tSettingsResult::Ok);
    // Program 1 goes out because the still-selected preset 0 got a new program; program 4 follows
    // when preset 3 is selected.
    EXPECT_EQ(ProgramChanges(), (std::vector<int>{1, 4}));
}

TEST_F(SettingsFileTest, ASavedFileIsReplacedWhole)
{
    const fs::path file = dir / "old.set";
    WriteFile(file, Bytes(64, 0xEE));
    ASSERT_EQ(SaveSettings(engine, file), tSettingsResult::Ok);
    // A 64-byte file shrinks to the fixed size, so the save writes a new file rather than
    // overwriting the start of the old one.
    EXPECT_EQ(ReadFile(file).size(), kSettingsFileSize);
}

TEST_F(SettingsFileTest, AFailedSaveLeavesNothingBehind)
{
    // The target is a folder: the temporary file is written, the rename fails.
    fs::create_directory(dir / "taken.set");
    WriteFile(dir / "taken.set" / "inside", {1, 2, 3});
    EXPECT_EQ(SaveSettings(engine, dir / "taken.set"), tSettingsResult::Unwritable);
    EXPECT_EQ(Entries(), std::vector<fs::path>{"taken.set"});
    EXPECT_EQ(ReadFile(dir / "taken.set" / "inside"), (Bytes{1, 2, 3}));

    // A missing parent folder also fails, and the save does not create it.
    EXPECT_EQ(SaveSettings(engine, dir / "missing" / "a.set"), tSettingsResult::Unwritable);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(SettingsFileTest, AFileThatEndsEarlyAppliesNothing)
{
    const tSettings before = Current();
    // Every prefix from 0 to 20 bytes of the 21-byte sample is Damaged, and none of them may
    // change a field or send a program change.
    for (size_t length = 0; length < kSample.size(); ++length) {
        const fs::path file = dir / ("cut" + std::to_string(length) + ".set");
        WriteFile(file, Bytes(kSample.begin(), kSample.begin() + std::ptrdiff_t(length)));
        EXPECT_EQ(LoadSettings(engine, file), tSettingsResult::Damaged) << length << " bytes";
    }
    EXPECT_TRUE(Current() == before);
    EXPECT_TRUE(ProgramChanges().empty());
}

TEST_F(SettingsFileTest, AFileThatCannotBeOpenedIsToldApartAndAppliesNothing)
{
    const tSettings before = Current();
    EXPECT_EQ(LoadSettings(engine, dir / "absent.set"), tSettingsResult::Unreadable);
    // A folder passed as the file is reported as Unreadable, the same as a file that does not
    // exist.
    EXPECT_EQ(LoadSettings(engine, dir), tSettingsResult::Unreadable);
    EXPECT_TRUE(Current() == before);
    EXPECT_TRUE(ProgramChanges().empty());
}

// The preset count decides how many program bytes are read; the metronome
// fields follow directly, so a count above 12 reads as 12.
TEST(SettingsDecode, CountDecidesWhereTheMetronomeFieldsStart)
{
    // Layout read by these cases: byte 0 is the selected preset, byte 1 the count, then count
    // program bytes up to 12, then four time-signature bytes low first, downbeat, upbeat and
    // volume.
    struct Case {
        const char* what;
        Bytes bytes;
        tSettings expected;
    };
    tSettings inForce;
    inForce.presets = {90, 91, 92, 93, 94, 95, 96, 97, 98, 99, 100, 101};
    inForce.selectedPreset = 1;

    tSettings twelve = inForce;
    twelve.selectedPreset = 3;
    twelve.presets = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 127};
    twelve.timeSignature = 2;
    twelve.downbeatNote = 35;
    twelve.upbeatNote = 81;
    twelve.volume = 100;

    Bytes thirteen = kSample;
    thirteen[1] = 13;
    thirteen.push_back(0x55); // never read

    tSettings three = inForce;
    three.selectedPreset = 2;
    three.presets[0] = 7;
    three.presets[1] = 8;
    three.presets[2] = 9;
    three.timeSignature = 1;
    three.downbeatNote = 40;
    three.upbeatNote = 41;
    three.volume = 0;

    tSettings none = inForce;
    none.selectedPreset = 0;
    none.timeSignature = 0;
    none.downbeatNote = 60;
    none.upbeatNote = 61;
    none.volume = 127;

    const Case cases[] = {
        {"count 12", kSample, twelve},
        {"count 13, 22 bytes", thirteen, twelve},
        {"count 255",
         [] {
             Bytes b = kSample;
             b[1] = 255;
             return b;
         }(),
         twelve},
        {"count 3 keeps presets 4..12", {2, 3, 7, 8, 9, 1, 0, 0, 0, 40, 41, 0}, three},
        {"count 0", {0, 0, 0, 0, 0, 0, 60, 61, 127}, none},
    };
    for (const Case& c : cases) {
        tSettings s = inForce;
        EXPECT_EQ(DecodeSettings(c.bytes, s), tSettingsResult::Ok) << c.what;
        EXPECT_TRUE(s == c.expected) << c.what;
    }
}

// Values out of range keep the one in force; the rest of the file applies.
TEST(SettingsDecode, OutOfRangeValuesKeepTheValueInForce)
{
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"selected preset 12", 0, 12},
        {"selected preset 255", 0, 255},
        {"program 128", 2, 128},
        {"program 255", 13, 255},
        {"time signature 4", 14, 4},
        {"time signature above 255", 15, 1},
        {"negative time signature", 17, 0x80},
        {"downbeat 34", 18, 34},
        {"downbeat 82", 18, 82},
        {"upbeat 0", 19, 0},
        {"upbeat 200", 19, 200},
        {"volume 128", 20, 128},
    };
    // Default-constructed settings serve as the values in force, and each expected result starts
    // from the decoded sample.
    const tSettings inForce;
    tSettings fromSample = inForce;
    ASSERT_EQ(DecodeSettings(kSample, fromSample), tSettingsResult::Ok);
    for (const Case& c : cases) {
        Bytes bytes = kSample;
        // A write at offset 15 sets bits 8 to 15 of the time signature, and 0x80 at offset 17 sets
        // the top bit of the 32-bit value, so both fall out of range.
        bytes[c.offset] = c.value;
        tSettings s = inForce;
        ASSERT_EQ(DecodeSettings(bytes, s), tSettingsResult::Ok) << c.what;
        tSettings expected = fromSample;
        // Maps the damaged offset back to the single field that must keep its value in force.
        switch (c.offset) {
        case 0:
            expected.selectedPreset = inForce.selectedPreset;
            break;
        case 2:
            expected.presets[0] = inForce.presets[0];
            break;
        case 13:
            expected.presets[11] = inForce.presets[11];
            break;
        case 14:
        case 15:
        case 17:
            expected.timeSignature = inForce.timeSignature;
            break;
        case 18:
            expected.downbeatNote = inForce.downbeatNote;
            break;
        case 19:
            expected.upbeatNote = inForce.upbeatNote;
            break;
        case 20:
            expected.volume = inForce.volume;
            break;
        }
        EXPECT_TRUE(s == expected) << c.what;
    }
}

TEST_F(SettingsFileTest, ADamagedSelectionNeverSelectsOutsideTheTwelve)
{
    Bytes bytes = kSample;
    bytes[0] = 200;
    WriteFile(dir / "d.set", bytes);
    engine.SelectPreset(5);
    // Drops the program change sent by SelectPreset(5) so only the load's messages are counted.
    ProgramChanges();
    ASSERT_EQ(LoadSettings(engine, dir / "d.set"), tSettingsResult::Ok);
    // Selection 200 is rejected, so preset 5 stays selected with the program 6 the file gives it,
    // and any program change sent is 6.
    EXPECT_EQ(engine.GetPresetIndex(), 5);
    EXPECT_EQ(engine.GetPresets()[5], 6);
    for (int program : ProgramChanges())
        EXPECT_EQ(program, 6);
}

TEST_F(SettingsFileTest, DefaultSettingsComeFromTheGivenFolderOrTheProgramsOwn)
{
    EXPECT_EQ(SettingsPathIn(dir), dir / "settings.set");
    // Before settings.set exists in the folder, the default load reports Unreadable.
    EXPECT_EQ(LoadDefaultSettings(engine, dir), tSettingsResult::Unreadable);
    WriteFile(dir / "settings.set", kSample);
    ASSERT_EQ(LoadDefaultSettings(engine, dir), tSettingsResult::Ok);
    EXPECT_EQ(engine.GetPresetIndex(), 3);

    const fs::path own = ProgramFolder();
    // ProgramFolder must resolve to a real folder that holds the file named by the build's
    // MELODECK_SETTINGS_TESTS_FILE macro.
    ASSERT_FALSE(own.empty());
    EXPECT_TRUE(fs::exists(own / MELODECK_SETTINGS_TESTS_FILE));
}

} // namespace
