#pragma once
/* What the fake MIDI driver records; shared by the driver and the tests. */
enum {
    kFakeMidiOpen = 1,
    kFakeMidiClose = 2,
    kFakeMidiShort = 3,
    kFakeMidiLong = 4,
    kFakeMidiVolume = 5,
    kFakeMidiReset = 6,
};

typedef struct tFakeMidiRecord {
    unsigned kind;
    unsigned long value;
    unsigned long long micros; /* performance counter, in microseconds */
} tFakeMidiRecord;

typedef unsigned (*tFakeMidiTakeLog)(tFakeMidiRecord* out, unsigned capacity);
