#pragma once

// Identifiers of the main window's controls and menu commands. They keep the
// numbers of the original resources so that both builds agree on them.
namespace melodeck_ids {

constexpr int kMainDialog = 102;
constexpr int kMainMenu = 129;
constexpr int kProgramIcon = 128;

constexpr int kEffectSlider = 1012;
constexpr int kTempoBox = 1013;
constexpr int kVolumeSlider = 1027;
constexpr int kFirstInstrument = 1029; // 1029..1040, buttons 1..12
constexpr int kInstrumentCount = 12;
constexpr int kEffectBox = 1043;
constexpr int kEffectLow = 1044;
constexpr int kEffectHigh = 1045;
constexpr int kKeyboard = 1048;
constexpr int kOctaveBox = 1052;
constexpr int kTempoBar = 1063;

// Menu commands keep the original command numbers; the toolkit takes menu
// ids below 0x7FFF only, so the items carry MenuId(command), which is unique
// for these numbers.
constexpr int MenuId(int command)
{
    return command & 0x7FFF;
}

constexpr int kFileOpen = 57601;
constexpr int kFileSave = 57603;
constexpr int kFileSaveAs = 57604;
constexpr int kExit = 32771;
constexpr int kKeyboardInput = 32783;
constexpr int kMidiOutput = 32784;
constexpr int kDisconnect = 32787;
constexpr int kInstruments = 32786;
constexpr int kMetronome = 32785;
constexpr int kHelpTopics = 32788;
constexpr int kAbout = 32775;
constexpr int kRecord = 32795;
constexpr int kStopRecording = 32796;

constexpr int kRefreshTimer = 1;
constexpr int kRefreshPeriodMs = 50;

} // namespace melodeck_ids
