#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Instrument names shown in the dialogs: the 128 melodic programs a preset can
// hold and the percussion keys the metronome plays.
constexpr size_t kProgramCount = 128;
constexpr uint8_t kFirstPercussionKey = 35;
constexpr uint8_t kLastPercussionKey = 81;
constexpr size_t kPercussionCount = kLastPercussionKey - kFirstPercussionKey + 1;
// MIDI channel 10, which plays percussion instead of programs.
constexpr uint8_t kPercussionChannel = 9;

extern const std::array<std::wstring_view, kProgramCount> kProgramNames;
// Index = key - kFirstPercussionKey.
extern const std::array<std::wstring_view, kPercussionCount> kPercussionNames;

// False, name untouched, for channel 9, a channel above 15 or a program above 127.
bool GetProgramName(uint8_t channel, uint8_t program, std::wstring& name);
// False, name untouched, for a key outside 35..81.
bool GetPercussionName(uint8_t key, std::wstring& name);
