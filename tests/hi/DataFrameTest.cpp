/*
 * Feeds data frames of each kind through a prepared chain and checks how the capability store
 * decodes, rejects, stamps and trims them. Helpers build a frame from a kind byte and a payload,
 * and feed it, returning the status code after clearing the link. Other helpers copy stored
 * histories into vectors for comparison. Cases cover width 16 with fixed layouts, width 32 with
 * indexed entries, length checks and history depth. In these cases count 1 stamps from the sample
 * rate, while counts 2 and 4 stamp from the fake tick clock.
 */
#include "support/HiFrames.h"

#include "sys/Clock.h"

#include <gtest/gtest.h>

#include <cmath>

using hitest::AllFlags;
using hitest::Bytes;
using hitest::Chain;
using hitest::Frame;

namespace {

// Capabilities of the typical board, the given flags, and a prepared store.
void PrepareBoard(Chain& chain, const std::vector<Bytes>& flags, int32_t count, int32_t width, int32_t depth,
                  double rate)
{
    // A failing ASSERT here returns only from this helper, not from the calling test.
    ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
    chain.caps.FinishCaps();
    ASSERT_EQ(chain.FeedAll(flags), 0);
    tStatus s;
    chain.caps.SetHistoryDepth(depth);
    ASSERT_TRUE(chain.caps.SetDataFormat(count, width, s));
    ASSERT_TRUE(chain.caps.PrepareStore());
    chain.caps.SetCurrentSampleRate(rate);
}

// The kind byte goes in front of the payload, so payload offsets in the tests start after it.
Bytes DataFrame(uint8_t kind, Bytes data)
{
    data.insert(data.begin(), kind);
    return Frame(hi::kDataFrame, data);
}

int32_t Feed(Chain& chain, const Bytes& frame)
{
    tStatus s;
    chain.Feed(frame, s);
    chain.link.Clear(true); // keep later frames independent of this one's outcome
    return s.Code();
}

std::vector<float> Stamps(const tCaps& caps)
{
    return {caps.timeStamps.begin(), caps.timeStamps.end()};
}

template <typename H> std::vector<typename H::value_type> Values(const H& h)
{
    return {h.begin(), h.end()};
}

} // namespace

TEST(DataFrame, ChannelValuesDecodeByMode)
{
    Chain chain;
    PrepareBoard(chain, {AllFlags(0, 32)}, 1, 16, 1, 50);
    // Channels 0..15 are in mode 2, 16..31 in mode 0.
    struct Case {
        size_t channel;
        uint8_t hi, lo;
        uint16_t value;
    } cases[] = {
        {0, 0x81, 0x00, 0x0400}, {1, 0xC0, 0x00, 0x0000},  {2, 0x7F, 0xFF, 0x7FFF},  {3, 0xFF, 0xFF, 0xFFFC},
        {4, 0x00, 0x05, 0x0005}, {16, 0x81, 0x00, 0x8100}, {17, 0xC0, 0x00, 0xC000}, {31, 0x12, 0x34, 0x1234},
    };
    // Channel c fills bytes 2c (high) and 2c+1 (low). The mode-2 expectations fit this rule: with
    // bit 15 set, the low 15 bits are shifted left by two and cut to 16 bits (0x8100 gives 0x0400,
    // 0xFFFF gives 0xFFFC); otherwise the plain word is kept (0x7FFF). Mode 0 keeps the plain
    // word.
    Bytes data(64, 0);
    for (const auto& c : cases) {
        data[2 * c.channel] = c.hi;
        data[2 * c.channel + 1] = c.lo;
    }
    ASSERT_EQ(Feed(chain, DataFrame(0, data)), 0);
    for (const auto& c : cases)
        EXPECT_EQ(Values(chain.caps.channelValues[c.channel]), (std::vector<uint16_t>{c.value})) << c.channel;
}

TEST(DataFrame, SliderPositionsKeepOnlyTheNewestAtDepthOne)
{
    Chain chain;
    PrepareBoard(chain, {AllFlags(3, 2)}, 1, 16, 1, 50);
    // Sliders are big-endian words: 0x01,0x2C is 300 and 0x00,0x64 is 100. At depth 1 the second
    // frame replaces the first.
    ASSERT_EQ(Feed(chain, DataFrame(3, {0x00, 0x07, 0x00, 0x08})), 0);
    ASSERT_EQ(Feed(chain, DataFrame(3, {0x01, 0x2C, 0x00, 0x64})), 0);
    EXPECT_EQ(Values(chain.caps.sliderPositions[0]), (std::vector<uint16_t>{300}));
    EXPECT_EQ(Values(chain.caps.sliderPositions[1]), (std::vector<uint16_t>{100}));
}

TEST(DataFrame, ChannelStatesTakeBitZeroAndSurviveAWrongLength)
{
    struct Case {
        Bytes data;
        int32_t code;
        std::vector<int32_t> first, second;
    } cases[] = {
        {{0x03, 0x00}, 0, {1}, {0}},
        {{0xFE, 0x01}, 0, {0}, {1}},
        {{0x01, 0x01, 0x01}, status::kBadLength, {1}, {1}}, // one byte more: stored all the same
        {{0x01}, status::kBadLength, {1}, {}},              // one byte less: the second gets nothing
    };
    // Only bit 0 of each byte counts, so 0x03 and 0x01 give 1 and 0xFE gives 0. A wrong length
    // reports kBadLength after storing what the payload holds.
    for (const auto& c : cases) {
        Chain chain;
        PrepareBoard(chain, {AllFlags(2, 2)}, 1, 16, 1, 50);
        EXPECT_EQ(Feed(chain, DataFrame(2, c.data)), c.code);
        EXPECT_EQ(Values(chain.caps.channelStates[0]), c.first);
        EXPECT_EQ(Values(chain.caps.channelStates[1]), c.second);
        EXPECT_EQ(chain.caps.timeStamps.size(), 1u); // the stamp step runs after a 274
    }
}

TEST(DataFrame, LengthRequirementsOfEveryFixedKind)
{
    // Typical board, all enabled: 32 channels, 2 sliders, 1-D group of 2 points,
    // 2-D group of 1 point, 3-D group of 2 points.
    struct Case {
        uint8_t kind;
        size_t exact;
        bool longerIsFine;
    } cases[] = {{0, 64, true}, {1, 128, true}, {2, 32, false}, {3, 4, false},
                 {4, 4, false}, {6, 4, false},  {8, 12, false}};
    // Kind 0 is 32 channels × 2 bytes and kind 1 is 32 × 4. Kind 2 is one byte per channel and
    // kind 3 is two sliders × 2. Kind 4 is two points × 2, kind 6 is one point × 2 coordinates ×
    // 2, and kind 8 is two points × 3 × 2 = 12. Only kinds 0 and 1 accept extra bytes.
    for (const auto& c : cases) {
        for (size_t n : {size_t(0), c.exact - 1, c.exact, c.exact + 1}) {
            Chain chain;
            ASSERT_TRUE(chain.MakeStreaming(1, 16, 1, 50));
            const int32_t expected =
                (n == c.exact || (n > c.exact && c.longerIsFine)) ? 0 : status::kBadLength;
            EXPECT_EQ(Feed(chain, DataFrame(c.kind, Bytes(n, 0x01))), expected)
                << "kind " << int(c.kind) << " n " << n;
        }
    }
}

TEST(DataFrame, GroupSamplesInFixedArrays)
{
    Chain chain;
    ASSERT_TRUE(chain.MakeStreaming(1, 16, 2, 50));
    // Group values are big-endian words: {0,1,0,2} is the 1-D points 1 and 2, and {0,3,0,4} is one
    // 2-D point (3, 4).
    ASSERT_EQ(Feed(chain, DataFrame(4, {0, 1, 0, 2})), 0);
    ASSERT_EQ(Feed(chain, DataFrame(6, {0, 3, 0, 4})), 0);
    ASSERT_EQ(Feed(chain, DataFrame(8, {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6})), 0);
    EXPECT_EQ(Values(chain.caps.group1DSamples[0]), (std::vector<tGroupSample<1>>{{{1}, {2}}}));
    EXPECT_EQ(Values(chain.caps.group2DSamples[0]), (std::vector<tGroupSample<2>>{{{3, 4}}}));
    EXPECT_EQ(Values(chain.caps.group3DSamples[0]), (std::vector<tGroupSample<3>>{{{1, 2, 3}, {4, 5, 6}}}));
    // A short frame files nothing it does not hold.
    EXPECT_EQ(Feed(chain, DataFrame(8, {0, 7, 0, 8})), status::kBadLength);
    EXPECT_EQ(chain.caps.group3DSamples[0].size(), 1u);
}

TEST(DataFrame, RateClockStampsTheLowestEnabledKindOnly)
{
    Chain chain;
    PrepareBoard(chain, {AllFlags(2, 2), AllFlags(3, 2)}, 1, 16, 3, 50);
    tStatus s;
    ASSERT_EQ(chain.caps.LowestEnabledKind(s, false), 2);
    // Kind 2 is the lowest enabled kind, so only its frames step the clock, each by 1/50 = 0.02.
    // Each stamp is the clock before its step: 0, 0.02, 0.04 and 0.06. Depth 3 keeps the newest
    // three, and the clock ends at 0.08.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(Feed(chain, DataFrame(2, {1, 0})), 0);
        ASSERT_EQ(Feed(chain, DataFrame(3, {0, 1, 0, 2})), 0);
    }
    EXPECT_EQ(Stamps(chain.caps), (std::vector<float>{0.02f, 0.04f, 0.06f}));
    EXPECT_NEAR(chain.caps.clock, 0.08, 1e-9);
    EXPECT_TRUE(chain.caps.frameKinds.empty());
}

TEST(DataFrame, RateClockWithoutARateDoesNotRunAway)
{
    Chain chain;
    PrepareBoard(chain, {AllFlags(2, 2)}, 1, 16, 2, 0);
    // With rate 0 a step of 1/rate would be infinite. The test expects the clock to stay finite
    // and both stamps to be 0.
    ASSERT_EQ(Feed(chain, DataFrame(2, {1, 0})), 0);
    ASSERT_EQ(Feed(chain, DataFrame(2, {1, 0})), 0);
    EXPECT_TRUE(std::isfinite(chain.caps.clock));
    EXPECT_EQ(Stamps(chain.caps), (std::vector<float>{0.0f, 0.0f}));
}

TEST(DataFrame, FrameOfAnUnpreparedKindIsDroppedWithoutStamp)
{
    // Without FinishCaps, flag frames or PrepareStore, the store has no state for the kind, so the
    // frame fails with kMissingState before any stamp or clock step.
    for (uint8_t kind : {0, 2, 3}) {
        Chain chain;
        ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
        tStatus s;
        chain.caps.SetDataFormat(1, 16, s);
        chain.caps.SetCurrentSampleRate(50);
        EXPECT_EQ(Feed(chain, DataFrame(kind, {})), status::kMissingState) << int(kind);
        EXPECT_TRUE(chain.caps.timeStamps.empty());
        EXPECT_EQ(chain.caps.clock, 0.0);
    }
}

TEST(DataFrame, UnknownFormatOrKindStoresNothing)
{
    Chain chain;
    ASSERT_TRUE(chain.MakeStreaming(1, 16, 1, 50));
    // Kinds 5 and 200 and data formats 0x13 and 0x41 are not decoded yet still return 0. None of
    // them stores a value or a stamp.
    EXPECT_EQ(Feed(chain, DataFrame(5, {1, 2, 3})), 0);
    EXPECT_EQ(Feed(chain, DataFrame(200, {})), 0);
    chain.caps.dataFormat = 0x13;
    EXPECT_EQ(Feed(chain, DataFrame(2, Bytes(32, 1))), 0);
    chain.caps.dataFormat = 0x41;
    EXPECT_EQ(Feed(chain, DataFrame(2, Bytes(32, 1))), 0);
    EXPECT_TRUE(chain.caps.channelStates[0].empty());
    EXPECT_TRUE(chain.caps.timeStamps.empty());
}

TEST(DataFrame, TickClockWithFirstFrameRuleRecordsKinds)
{
    sys::ScopedFakeClock clock(5000);
    Chain chain;
    ASSERT_TRUE(chain.MakeStreaming(2, 32, 2, 50));
    // Fake ticks act as milliseconds here. The first frame is stamped 0 and sets lastTick to 5000,
    // and later stamps count from it: 5250 gives 0.25 and 5750 gives 0.75. Depth 2 leaves those
    // two stamps, and kind 7 is stamped and recorded though it is not decoded.
    ASSERT_EQ(Feed(chain, DataFrame(2, {0, 1})), 0);
    EXPECT_EQ(Stamps(chain.caps), (std::vector<float>{0.0f}));
    EXPECT_EQ(chain.caps.lastTick, 5000u);
    clock->Advance(250);
    ASSERT_EQ(Feed(chain, DataFrame(3, {1, 0, 9})), 0);
    clock->Advance(500);
    ASSERT_EQ(Feed(chain, DataFrame(7, {})), 0); // not decoded, stamped all the same
    EXPECT_EQ(Stamps(chain.caps), (std::vector<float>{0.25f, 0.75f}));
    EXPECT_EQ(Values(chain.caps.frameKinds), (std::vector<int32_t>{3, 7}));
}

TEST(DataFrame, TickClockWithoutFirstFrameRuleCountsFromTickZero)
{
    struct Case {
        int32_t count, width;
        bool everyFrame, recordsKind;
    } cases[] = {{4, 16, false, false}, {4, 32, true, true}};
    for (const auto& c : cases) {
        sys::ScopedFakeClock clock(1500);
        Chain chain;
        PrepareBoard(chain, {AllFlags(2, 2), AllFlags(3, 2)}, c.count, c.width, 4, 50);
        // Width 32 payloads are indexed entries, an index byte then the value. Stamps count from
        // tick 0, so 1500 gives 1.5. At width 16 only the two kind-2 frames are stamped; at width
        // 32 every frame is, and its kind is recorded.
        const Bytes states = c.width == 16 ? Bytes{1, 1} : Bytes{0, 1};
        const Bytes sliders = c.width == 16 ? Bytes{0, 1, 0, 2} : Bytes{0, 0, 1};
        ASSERT_EQ(Feed(chain, DataFrame(2, states)), 0);
        clock->Advance(100);
        ASSERT_EQ(Feed(chain, DataFrame(3, sliders)), 0);
        clock->Advance(100);
        ASSERT_EQ(Feed(chain, DataFrame(2, states)), 0);
        const std::vector<float> expected =
            c.everyFrame ? std::vector<float>{1.5f, 1.6f, 1.7f} : std::vector<float>{1.5f, 1.7f};
        EXPECT_EQ(Stamps(chain.caps), expected) << c.width;
        EXPECT_EQ(chain.caps.frameKinds.size(), c.recordsKind ? 3u : 0u) << c.width;
    }
}

TEST(DataFrame, CountTwoFixedArraysSkipChannelValuesButStampThem)
{
    sys::ScopedFakeClock clock(100);
    Chain chain;
    ASSERT_TRUE(chain.MakeStreaming(2, 16, 2, 50));
    // At count 2, kinds 0 and 1 pass their length checks but store no channel values or pairs.
    ASSERT_EQ(Feed(chain, DataFrame(0, Bytes(64, 1))), 0);
    ASSERT_EQ(Feed(chain, DataFrame(1, Bytes(128, 1))), 0);
    ASSERT_EQ(Feed(chain, DataFrame(3, {0, 1, 0, 2})), 0);
    EXPECT_TRUE(chain.caps.channelValues[0].empty());
    EXPECT_TRUE(chain.caps.channelPairs[0].first.empty());
    EXPECT_EQ(Values(chain.caps.sliderPositions[1]), (std::vector<uint16_t>{2}));
    EXPECT_EQ(Values(chain.caps.frameKinds), (std::vector<int32_t>{1, 3}));
}

TEST(DataFrame, IndexedEntriesStopAtABadIndexOrAShortEntry)
{
    Chain chain;
    ASSERT_TRUE(chain.MakeStreaming(1, 32, 2, 50));
    // Entries are an index byte then a big-endian value. (0,1) and (5,3) are kept, while index 40
    // ends the run and drops (2,1) with it. The slider entry (1, 0x0100) is kept, but the lone
    // index 0 after it is too short. The trailing byte of each group frame is ignored the same
    // way.
    ASSERT_EQ(Feed(chain, DataFrame(2, {0, 1, 5, 3, 40, 1, 2, 1})), 0);
    ASSERT_EQ(Feed(chain, DataFrame(3, {1, 0x01, 0x00, 0, 0x00})), 0);
    ASSERT_EQ(Feed(chain, DataFrame(4, {0, 0, 1, 0, 2, 0})), 0);
    ASSERT_EQ(Feed(chain, DataFrame(8, {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 1})), 0);
    using S = tIndexedFrame<int32_t>;
    EXPECT_EQ(Values(chain.caps.wideStates), (std::vector<S>{{{0, 1}, {5, 3}}}));
    EXPECT_EQ(Values(chain.caps.wideSliders), (std::vector<tIndexedFrame<uint16_t>>{{{1, 0x100}}}));
    ASSERT_EQ(chain.caps.wideGroups1D.size(), 1u);
    EXPECT_EQ(chain.caps.wideGroups1D[0], (tIndexedFrame<tGroupSample<1>>{{0, {{1}, {2}}}}));
    ASSERT_EQ(chain.caps.wideGroups3D.size(), 1u);
    EXPECT_EQ(chain.caps.wideGroups3D[0], (tIndexedFrame<tGroupSample<3>>{{0, {{1, 2, 3}, {4, 5, 6}}}}));
    // Frame lists hold at most depth + 1 frames; an empty run is a frame too.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(Feed(chain, DataFrame(2, {})), 0);
    EXPECT_EQ(chain.caps.wideStates.size(), 3u);
    EXPECT_TRUE(chain.caps.wideStates.back().empty());
    // Channel values have no indexed layout.
    ASSERT_EQ(Feed(chain, DataFrame(0, {0, 1, 2})), 0);
    EXPECT_TRUE(chain.caps.channelValues[0].empty());
}

TEST(DataFrame, ChannelPairsFollowTheTimeStamps)
{
    Chain chain;
    PrepareBoard(chain, {AllFlags(0, 2)}, 1, 16, 2, 10);
    // Each pairs frame holds 4 bytes per channel: channel 0 gets (v, v + 100) and channel 1 gets
    // zeros.
    auto pairs = [&](uint8_t v) { return DataFrame(1, {0, v, 0, uint8_t(v + 100), 0, 0, 0, 0}); };
    const Bytes values = DataFrame(0, {0, 0, 0, 0});
    std::vector<size_t> sizes;
    for (uint8_t i = 1; i <= 5; ++i) {
        ASSERT_EQ(Feed(chain, values), 0);
        ASSERT_EQ(Feed(chain, pairs(i)), 0);
        sizes.push_back(chain.caps.channelPairs[0].first.size());
    }
    // Nothing is dropped until a stamp older than the oldest kept time stamp
    // exists with one more before it; then one entry goes per frame.
    EXPECT_EQ(sizes, (std::vector<size_t>{1, 2, 3, 4, 4}));
    EXPECT_EQ(Values(chain.caps.channelPairs[0].first), (std::vector<uint16_t>{2, 3, 4, 5}));
    EXPECT_EQ(Values(chain.caps.channelPairs[0].second), (std::vector<uint16_t>{102, 103, 104, 105}));
    // pairStamps holds one stamp per kept pair, and channel 1 is trimmed in step with channel 0.
    EXPECT_EQ(chain.caps.pairStamps.size(), 4u);
    EXPECT_EQ(chain.caps.channelPairs[1].first.size(), 4u);
}
