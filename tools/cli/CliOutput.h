#pragma once

#include "midi/MidiEventObserver.h"

#include <cstdint>
#include <string>

namespace cli {

// The lines of play --print, without their time stamp:
//   msg <status> <data1> [<data2>]   (a program change has one data byte)
//   click <status> <data1> <data2>
//   volume <left> <right>            (4 hex digits each)
//   tempo <microseconds per quarter note>
std::string ShortMessageLine(const char* what, uint32_t message);
std::string VolumeLine(uint32_t volume);
std::string TempoLine(uint32_t microsecondsPerQuarter);

// Writes one time-stamped line per event to stdout, flushed at once.
class tPrintingObserver : public midisys::iMidiEventObserver {
public:
    void OnShortMessage(uint32_t message) override;
    // Stamped with its due time, which is when it sounds.
    void OnStreamEvent(uint32_t message, int64_t dueUs) override;
    void OnVolume(uint32_t volume) override;
    void OnTempo(uint32_t microsecondsPerQuarter) override;
};

// One time-stamped line to stdout, flushed, whole even with several writers.
void PrintLine(const std::string& text);
// The same with a stamp of the monotonic clock's microseconds.
void PrintLineAt(const std::string& text, int64_t monotonicUs);

} // namespace cli
