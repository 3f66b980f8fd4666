// The JACK port's events between the senders and the process callback, with
// made-up clocks: a full ring never loses a note off, and events that waited
// longer than a period keep their spacing instead of piling up at frame 0.

#include "midi/JackEventRing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using midisys::tJackEvent;
using midisys::tJackEventRing;
using midisys::tJackPlacer;

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrames = 240; // 5 ms at 48 kHz: 0.048 frames a microsecond
constexpr uint64_t kPeriodUs = 5000;

tJackEvent Event(uint8_t status, uint8_t data1, uint8_t data2, uint64_t sentUs = 0)
{
    tJackEvent e;
    e.sentUs = sentUs;
    e.size = 3;
    e.bytes[0] = status;
    e.bytes[1] = data1;
    e.bytes[2] = data2;
    return e;
}

struct tWritten {
    uint32_t offset;
    uint8_t status, data1, data2;
    bool operator==(const tWritten&) const = default;
};

// One process callback at nowUs into a buffer that takes at most `room` events.
std::vector<tWritten> Process(tJackPlacer& placer, tJackEventRing& ring, uint64_t nowUs, size_t room = 100000)
{
    std::vector<tWritten> out;
    placer.Process(ring, kFrames, nowUs, kRate, [&](uint32_t offset, const tJackEvent& e) {
        if (out.size() >= room)
            return false;
        out.push_back({offset, e.bytes[0], e.bytes[1], e.bytes[2]});
        return true;
    });
    return out;
}

TEST(JackEventRing, AFullRingStillTakesEveryNoteOffAndSendsThemAfterWhatCameBefore)
{
    const struct {
        const char* what;
        tJackEvent off;
    } offs[] = {{"note off", Event(0x81, 60, 64)}, {"note on at velocity 0", Event(0x91, 60, 0)}};
    for (const auto& c : offs) {
        SCOPED_TRACE(c.what);
        tJackEventRing ring;
        tJackPlacer placer;
        // Notes on fill the ring up to the places kept for notes off.
        uint32_t ons = 0;
        while (ring.Push(Event(0x91, static_cast<uint8_t>(ons % 128), 100)))
            ++ons;
        EXPECT_EQ(ons, tJackEventRing::kSize - tJackEventRing::kNoteOffReserve);
        // Notes off take the reserve and, beyond it, are kept aside.
        for (uint32_t i = 0; i < tJackEventRing::kNoteOffReserve + 3; ++i) {
            tJackEvent off = c.off;
            off.bytes[1] = static_cast<uint8_t>(i % 128);
            EXPECT_TRUE(ring.Push(off)) << i;
        }
        // Until those are out, nothing else may overtake them.
        EXPECT_FALSE(ring.Push(Event(0xB1, 7, 100)));
        // A small buffer: what does not fit waits for the next period.
        std::vector<tWritten> out;
        for (uint64_t now = kPeriodUs;
             now < 100 * kPeriodUs && out.size() < ons + tJackEventRing::kNoteOffReserve + 3;
             now += kPeriodUs) {
            const auto got = Process(placer, ring, now, 100);
            out.insert(out.end(), got.begin(), got.end());
        }
        ASSERT_EQ(out.size(), ons + tJackEventRing::kNoteOffReserve + 3);
        for (uint32_t i = 0; i < ons; ++i)
            ASSERT_EQ(out[i].status, 0x91) << i;
        // The kept ones come last, as notes off.
        for (uint32_t i = ons + tJackEventRing::kNoteOffReserve; i < out.size(); ++i) {
            EXPECT_EQ(out[i].status, 0x81);
            EXPECT_EQ(out[i].data1, i - ons);
        }
        EXPECT_TRUE(ring.Push(Event(0xB1, 7, 100))) << "all out: the ring takes anything again";
    }
}

TEST(JackEventRing, EventsSentInAPeriodComeOutInTheNextAtTheirPlaces)
{
    tJackEventRing ring;
    tJackPlacer placer;
    for (uint64_t k = 0; k < 5; ++k)
        ASSERT_TRUE(ring.Push(Event(0x90, static_cast<uint8_t>(60 + k), 100, kPeriodUs + k * 1000)));
    // One sent during the callback waits for the next.
    ASSERT_TRUE(ring.Push(Event(0x90, 70, 100, 2 * kPeriodUs)));
    EXPECT_EQ(Process(placer, ring, 2 * kPeriodUs), (std::vector<tWritten>{{0, 0x90, 60, 100},
                                                                           {48, 0x90, 61, 100},
                                                                           {96, 0x90, 62, 100},
                                                                           {144, 0x90, 63, 100},
                                                                           {192, 0x90, 64, 100}}));
    EXPECT_EQ(Process(placer, ring, 3 * kPeriodUs), (std::vector<tWritten>{{0, 0x90, 70, 100}}));
}

TEST(JackEventRing, AfterALateWakeEventsKeepTheirSpacingInsteadOfPilingUpAtFrameZero)
{
    tJackEventRing ring;
    tJackPlacer placer;
    // Fifteen events 1 ms apart over three periods, and the server's first
    // callback comes only after them all (two periods missed).
    for (uint64_t k = 0; k < 15; ++k)
        ASSERT_TRUE(ring.Push(Event(0x90, static_cast<uint8_t>(40 + k), 100, k * 1000)));
    std::vector<std::vector<tWritten>> periods;
    for (uint64_t now = 3 * kPeriodUs; now <= 6 * kPeriodUs; now += kPeriodUs)
        periods.push_back(Process(placer, ring, now));
    ASSERT_EQ(periods.size(), 4u);
    // Each period plays five of them, 48 frames apart, in order.
    uint8_t note = 40;
    for (size_t p = 0; p < 3; ++p) {
        ASSERT_EQ(periods[p].size(), 5u) << "period " << p;
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(periods[p][i].offset, i * 48) << "period " << p;
            EXPECT_EQ(periods[p][i].data1, note++);
        }
    }
    EXPECT_TRUE(periods[3].empty());
    // Caught up: the delay is gone once nothing waited.
    ASSERT_TRUE(ring.Push(Event(0x90, 90, 100, 6 * kPeriodUs + 2000)));
    EXPECT_EQ(Process(placer, ring, 7 * kPeriodUs), (std::vector<tWritten>{{96, 0x90, 90, 100}}));
}

TEST(JackEventRing, AServerFarTooLateDelaysTheStreamByAtMostItsLimit)
{
    tJackEventRing ring;
    tJackPlacer placer;
    // Ten periods late: the first events go out together at frame 0 rather
    // than delaying everything by ten periods.
    for (uint64_t k = 0; k < 3; ++k)
        ASSERT_TRUE(ring.Push(Event(0x90, static_cast<uint8_t>(50 + k), 100, k * 1000)));
    const auto out = Process(placer, ring, 11 * kPeriodUs);
    ASSERT_EQ(out.size(), 3u);
    for (const auto& w : out)
        EXPECT_LT(w.offset, 1u + 2 * 48);
    for (size_t i = 1; i < out.size(); ++i)
        EXPECT_GE(out[i].offset, out[i - 1].offset) << "never overtaking";
}

} // namespace
