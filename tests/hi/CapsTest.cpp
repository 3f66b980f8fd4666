/*
 * Tests tCaps, the store of a board's capabilities and streamed samples, by feeding it frames
 * through hitest::Chain. The frames are device information, capability records by sub-code, flag
 * bitmaps, per-channel parameter answers and sample frames. Records build the channels, sliders
 * and 1D, 2D and 3D groups, and flag frames then enable elements. SetDataFormat, SetHistoryDepth
 * and PrepareStore size the sample histories that the Get accessors read. Each accessor takes a
 * tStatus, and a status already holding an error makes it return its failure value. Clear(false)
 * empties the samples, while Clear(true) also drops the capabilities.
 */
#include "support/HiFrames.h"

#include <gtest/gtest.h>

using hitest::Bytes;
using hitest::CapsRecord;
using hitest::Chain;
using hitest::Frame;

TEST(Caps, DeviceInformationDecodes)
{
    Chain chain;
    ASSERT_EQ(chain.FeedAll({Frame(0x00, {0x01, 0x10, 0x00, 0x03, 0x31})}), 0);
    const tCaps& c = chain.caps;
    EXPECT_EQ(c.firmwareMajor, 1);
    EXPECT_EQ(c.firmwareMinor, 10);
    EXPECT_EQ(c.optionA, 2);
    EXPECT_EQ(c.optionB, 1);
    EXPECT_EQ(c.supportedWidths, 0x30);
    EXPECT_EQ(c.supportedCounts, 0x01);
    tStatus s;
    EXPECT_FLOAT_EQ(chain.caps.GetFirmwareVersion(s), 1.10f);
    EXPECT_EQ(chain.caps.CopyDeviceCaps().firmwareMinor, 10);
    // A second information frame overwrites every field rather than merging, so options A and B
    // fall back to 0. The frame after it supplies the board type, read back as 2.
    ASSERT_EQ(chain.FeedAll({Frame(0x00, {0x02, 0x99, 0x07, 0x00, 0x12}), Frame(0x08, {0x02})}), 0);
    EXPECT_EQ(c.firmwareMinor, 99);
    EXPECT_EQ(c.infoByte, 7);
    EXPECT_EQ(c.optionA, 0);
    EXPECT_EQ(c.optionB, 0);
    EXPECT_EQ(chain.caps.GetSupportedWidths(s), 0x10);
    EXPECT_EQ(chain.caps.GetSupportedCounts(s), 0x02);
    EXPECT_EQ(chain.caps.GetBoardType(s), 2);
}

TEST(Caps, ChannelListIsReplacedNotGrown)
{
    Chain chain;
    // Sub-code 1 gives one channel per byte. A second sub-code 1 record rebuilds the list: the
    // flag set by hand on channel 3 returns to its fresh value of 2, and the count follows the
    // newest record, 34.
    ASSERT_EQ(chain.FeedAll({CapsRecord(1, Bytes(32, 0x08))}), 0);
    ASSERT_EQ(chain.caps.channels.size(), 32u);
    EXPECT_EQ(chain.caps.channels[31].mode, 2);
    chain.caps.channels[3].settingsFlag = 1;
    ASSERT_EQ(chain.FeedAll({CapsRecord(1, Bytes(32, 0x07))}), 0);
    ASSERT_EQ(chain.caps.channels.size(), 32u);
    EXPECT_EQ(chain.caps.channels[3].mode, 1);
    EXPECT_EQ(chain.caps.channels[3].kindBits, 3);
    EXPECT_EQ(chain.caps.channels[3].settingsFlag, 2); // a fresh record
    ASSERT_EQ(chain.FeedAll({CapsRecord(1, Bytes(34, 0x00))}), 0);
    EXPECT_EQ(chain.caps.channels.size(), 34u);
}

TEST(Caps, MembersFillTheFirstElementWithoutMembers)
{
    Chain chain;
    // Sub-code 2 makes one slider per byte. Each sub-code 3 record fills the first slider that has
    // no members yet, and once both sliders have members the last record is dropped.
    ASSERT_EQ(
        chain.FeedAll({CapsRecord(2, {7, 9}), CapsRecord(3, {1, 2}), CapsRecord(3, {3}), CapsRecord(3, {4})}),
        0);
    ASSERT_EQ(chain.caps.sliders.size(), 2u);
    EXPECT_EQ(chain.caps.sliders[0].id, 7);
    EXPECT_EQ(chain.caps.sliders[0].members, (Bytes{1, 2}));
    EXPECT_EQ(chain.caps.sliders[1].members, (Bytes{3})); // the third record changed nothing
}

TEST(Caps, SettingsBitmapAndFinishCaps)
{
    Chain chain;
    Bytes params, words;
    for (uint8_t i = 0; i < 16; ++i) {
        params.insert(params.end(), {uint8_t(i + 1), uint8_t(i + 2)});
        words.insert(words.end(), {0x12, i});
    }
    // Sixteen channels get a byte pair from sub-code 4 and a word from sub-code 5, and sub-code
    // 8's bitmap selects channels 0 and 15. After FinishCaps only those two keep the values as
    // active ones; every other channel gets 100, 0 and 0xFFFF.
    ASSERT_EQ(chain.FeedAll({CapsRecord(1, Bytes(16, 0)), CapsRecord(4, params), CapsRecord(5, words),
                             CapsRecord(8, {0x80, 0x01})}),
              0);
    chain.caps.FinishCaps();
    const auto& ch = chain.caps.channels;
    for (size_t i = 0; i < 16; ++i) {
        const bool set = i == 0 || i == 15;
        EXPECT_EQ(ch[i].settingsFlag, set ? 1 : 0) << i;
        EXPECT_EQ(ch[i].activeHi, set ? i + 1 : 100) << i;
        EXPECT_EQ(ch[i].activeLo, set ? i + 2 : 0) << i;
        EXPECT_EQ(ch[i].activeWord, set ? 0x1200 + i : 0xFFFF) << i;
    }
}

TEST(Caps, PerChannelRecordsStopWhereDataOrChannelsEnd)
{
    Chain chain;
    // Three channels; sub-code 4 with 7 bytes (3 whole pairs and one spare byte), 5 with 3 bytes.
    ASSERT_EQ(chain.FeedAll({CapsRecord(1, {0, 0, 0}), CapsRecord(4, {1, 2, 3, 4, 5, 6, 7}),
                             CapsRecord(5, {0xAB, 0xCD, 0xEF}), CapsRecord(8, {0xFF, 0xFF}),
                             CapsRecord(6, {}), CapsRecord(7, {5})}),
              0);
    // Pairs go to channels in order, so the third pair, 5 and 6, lands on channel 2 and the spare
    // 7 is ignored. Three word bytes make only one whole word, which goes to channel 0. The empty
    // sub-code 6 record and the one-byte sub-code 7 record leave paramByte and maxSampleRate at 0.
    const auto& ch = chain.caps.channels;
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[2].paramHi, 5);
    EXPECT_EQ(ch[2].paramLo, 6);
    EXPECT_EQ(ch[0].paramWord, 0xABCD);
    EXPECT_EQ(ch[1].paramWord, 0);
    EXPECT_EQ(ch[2].settingsFlag, 1);
    EXPECT_EQ(chain.caps.paramByte, 0);     // no byte to take
    EXPECT_EQ(chain.caps.maxSampleRate, 0); // half a range is no range
}

TEST(Caps, GroupRecordsKeepFirstWordsThenSecondWords)
{
    Chain chain;
    // Sub-codes 10, 12 and 14 make 1D, 2D and 3D groups; a record one byte short makes no group.
    // Words are stored first word of each pair, then second words: the 2D words 1, 2, 3, 4 become
    // 1, 3, 2, 4. Sub-code 11 gives members to the 1D group, and its second record is dropped;
    // sub-code 15 gives members to the 3D group.
    ASSERT_EQ(chain.FeedAll({
                  CapsRecord(10, {1, 4, 0xEE, 0x00, 0x01, 0x00, 0x02}),
                  CapsRecord(12, {2, 5, 0xEE, 0, 1, 0, 2, 0, 3, 0, 4}),
                  CapsRecord(14, {3, 6, 0xEE, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}),
                  CapsRecord(10, {1, 4, 0xEE, 0x00, 0x01, 0x00}), // one byte short: not created
                  CapsRecord(12, {2, 5, 0xEE, 0, 1, 0, 2, 0, 3, 0}),
                  CapsRecord(14, {3, 6, 0xEE, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0}),
                  CapsRecord(11, {7}),
                  CapsRecord(11, {8}),
                  CapsRecord(15, {9, 10}),
              }),
              0);
    const tCaps& c = chain.caps;
    ASSERT_EQ(c.groups1D.size(), 1u);
    ASSERT_EQ(c.groups2D.size(), 1u);
    ASSERT_EQ(c.groups3D.size(), 1u);
    EXPECT_EQ(c.groups1D[0].points, 4);
    EXPECT_EQ((std::vector<uint16_t>(c.groups1D[0].words, c.groups1D[0].words + 2)),
              (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ((std::vector<uint16_t>(c.groups2D[0].words, c.groups2D[0].words + 4)),
              (std::vector<uint16_t>{1, 3, 2, 4}));
    EXPECT_EQ((std::vector<uint16_t>(c.groups3D[0].words, c.groups3D[0].words + 6)),
              (std::vector<uint16_t>{1, 3, 5, 2, 4, 6}));
    EXPECT_EQ(c.groups3D[0].id, 3);
    EXPECT_EQ(c.groups1D[0].members, (Bytes{7}));
    EXPECT_EQ(c.groups3D[0].members, (Bytes{9, 10}));
    EXPECT_TRUE(c.groups2D[0].members.empty());
}

TEST(Caps, SubCodesWithoutEffectChangeNothing)
{
    Chain chain;
    ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
    const auto before = chain.caps.channels.size();
    // Each of these sub-codes carries sixteen bytes yet leaves the counts and the sample rate as
    // BoardCapsFrames set them.
    for (uint8_t sub : {0, 9, 16, 200, 255})
        ASSERT_EQ(chain.FeedAll({CapsRecord(sub, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}),
                  0);
    EXPECT_EQ(chain.caps.channels.size(), before);
    EXPECT_EQ(chain.caps.sliders.size(), 2u);
    EXPECT_EQ(chain.caps.groups1D.size(), 1u);
    EXPECT_EQ(chain.caps.maxSampleRate, 50);
}

TEST(Caps, FlagBitmapsChooseListAndFlagSet)
{
    Chain chain;
    ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
    // These frames set the slider and channel flags checked below. Channel 16 lies past the
    // bitmap's sixteen bits and keeps its fresh value of 2, and the frame for kind 5 changes no
    // channel.
    ASSERT_EQ(chain.FeedAll(
                  {Frame(0x40, {0x83, 0x40}), Frame(0x40, {0x05, 0xFF}), Frame(0x40, {0x02, 0xA0, 0x00})}),
              0);
    const tCaps& c = chain.caps;
    EXPECT_EQ(c.sliders[0].flag2, 0);
    EXPECT_EQ(c.sliders[1].flag2, 1);
    EXPECT_EQ(c.sliders[0].flag, 2);
    EXPECT_EQ(c.channels[0].stateFlag, 1);
    EXPECT_EQ(c.channels[1].stateFlag, 0);
    EXPECT_EQ(c.channels[2].stateFlag, 1);
    EXPECT_EQ(c.channels[15].stateFlag, 0);
    EXPECT_EQ(c.channels[16].stateFlag, 2); // no bit left for it
    EXPECT_EQ(c.channels[0].valueFlag, 2);  // kind 5 touched nothing
    EXPECT_EQ(c.groups1D[0].flag, 2);
}

TEST(Caps, EnabledCountsAreCachedPerKind)
{
    Chain chain;
    ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
    ASSERT_EQ(chain.FeedAll({hitest::AllFlags(8, 1), hitest::AllFlags(2, 20), hitest::AllFlags(3, 1)}), 0);
    tStatus s;
    // false returns the cached count and true recounts; each kind keeps its own cache.
    // LowestEnabledKind refreshes kinds upward only until it finds an enabled one, so kind 3 keeps
    // a zero count. With nothing enabled, or with an error in the status, it gives 255.
    EXPECT_EQ(chain.caps.CountEnabled(8, s, false), 0); // nothing counted yet
    EXPECT_EQ(chain.caps.CountEnabled(8, s, true), 1);
    EXPECT_EQ(chain.caps.CountEnabled(2, s, true), 20);
    EXPECT_EQ(chain.caps.CountEnabled(8, s, false), 1); // its own cache, not kind 2's
    EXPECT_EQ(chain.caps.CountEnabled(3, s, false), 0);
    EXPECT_EQ(chain.caps.LowestEnabledKind(s, false), 2);
    EXPECT_EQ(chain.caps.LowestEnabledKind(s, true), 2);
    EXPECT_EQ(chain.caps.CountEnabled(3, s, false), 0); // the refresh stops at the first enabled kind
    EXPECT_EQ(chain.caps.CountEnabled(1, s, true), 0);
    EXPECT_EQ(chain.caps.CountEnabled(5, s, true), 0);
    Chain fresh;
    EXPECT_EQ(fresh.caps.LowestEnabledKind(s, true), 255);
    s.SetCode(status::kTimeout);
    EXPECT_EQ(chain.caps.CountEnabled(2, s, true), 0);
    EXPECT_EQ(chain.caps.LowestEnabledKind(s, true), 255);
}

TEST(Caps, ChannelParameterAnswersAndSettingsFlag)
{
    Chain chain;
    ASSERT_EQ(chain.FeedAll({CapsRecord(1, {0, 0, 0, 0})}), 0);
    ASSERT_EQ(
        chain.FeedAll({Frame(0x58, {0, 2, 0x11, 0x22}), Frame(0x58, {1, 3, 0xBE, 0xEF}),
                       Frame(0x58, {2, 0x5A}), Frame(0x58, {0, 4, 0x33, 0x44}), Frame(0x58, {1, 1, 0x01}),
                       Frame(0x58, {3, 0, 1, 2}), Frame(0x68, {1, 1}), Frame(0x68, {4, 1})}),
        0);
    const auto& ch = chain.caps.channels;
    EXPECT_EQ(ch[2].paramHi, 0x11);
    EXPECT_EQ(ch[2].paramLo, 0x22);
    EXPECT_EQ(ch[3].paramWord, 0xBEEF);
    EXPECT_EQ(ch[1].paramWord, 0); // one byte short
    EXPECT_EQ(chain.caps.paramByte, 0x5A);
    EXPECT_EQ(ch[1].settingsFlag, 1);
    EXPECT_EQ(ch.size(), 4u); // channel 4 is outside the list
}

TEST(Caps, AccessorsReadTheNewestSamples)
{
    Chain chain;
    ASSERT_TRUE(chain.MakeStreaming(1, 16, 1, 50));
    ASSERT_EQ(
        chain.FeedAll({Frame(0x28, {3, 0x01, 0x2C, 0x00, 0x64}), Frame(0x28, {3, 0x00, 0x10, 0x01, 0xFF})}),
        0);
    tStatus s;
    std::vector<uint16_t> out;
    // With depth 1 each slider keeps only its newest sample, so slider 1 reads 0x1FF from the
    // second frame. Asking for two samples, or for slider 2 when there are two sliders, fails.
    EXPECT_TRUE(chain.caps.GetSliderSamples(1, out, 1, s));
    EXPECT_EQ(out, (std::vector<uint16_t>{0x1FF}));
    EXPECT_TRUE(chain.caps.GetSliderSamples(0, out, 1, s));
    EXPECT_EQ(out, (std::vector<uint16_t>{0x10}));
    EXPECT_FALSE(chain.caps.GetSliderSamples(2, out, 1, s));
    EXPECT_FALSE(chain.caps.GetSliderSamples(0, out, 2, s)); // depth 1 keeps one
    s.SetCode(status::kTimeout);
    EXPECT_FALSE(chain.caps.GetSliderSamples(0, out, 1, s));
    std::vector<std::vector<int32_t>> states(32, {9});
    EXPECT_FALSE(chain.caps.GetChannelStates(states, s));
}

TEST(Caps, ChannelStatesFillAsManyEntriesAsThereAreHistories)
{
    Chain chain;
    ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
    ASSERT_EQ(chain.FeedAll({hitest::AllFlags(2, 20)}), 0);
    tStatus format;
    // A history exists only for each enabled channel, 20 here. GetChannelStates fills entries 0 to
    // 19 and empties the other twelve, replacing the 9s put there beforehand.
    ASSERT_TRUE(chain.caps.SetDataFormat(1, 16, format));
    chain.caps.SetHistoryDepth(1);
    ASSERT_TRUE(chain.caps.PrepareStore());
    Bytes states(20, 0);
    states[19] = 1;
    states.insert(states.begin(), 2);
    ASSERT_EQ(chain.FeedAll({Frame(0x28, states)}), 0);
    std::vector<std::vector<int32_t>> out(32, {9, 9});
    tStatus s;
    EXPECT_TRUE(chain.caps.GetChannelStates(out, s));
    for (size_t i = 0; i < 32; ++i) {
        if (i < 20)
            EXPECT_EQ(out[i], (std::vector<int32_t>{i == 19 ? 1 : 0})) << i;
        else
            EXPECT_TRUE(out[i].empty()) << i;
    }
}

TEST(Caps, PrepareStoreNeedsADepthAgainAfterADeepClear)
{
    Chain chain;
    // PrepareStore fails until a depth is set, and fails again after Clear(true) has reset the
    // depth.
    EXPECT_FALSE(chain.caps.PrepareStore());
    ASSERT_TRUE(chain.MakeStreaming(1, 16, 3, 50));
    EXPECT_EQ(chain.caps.historyDepth, 3u);
    EXPECT_TRUE(chain.caps.PrepareStore()); // already prepared
    ASSERT_EQ(chain.FeedAll({Frame(0x28, {3, 0, 1, 0, 2})}), 0);
    // Clear(false) keeps the capabilities and the history slots but empties the samples and resets
    // the clock.
    chain.caps.Clear(false);
    EXPECT_EQ(chain.caps.sliderPositions.size(), 2u);
    EXPECT_TRUE(chain.caps.sliderPositions[0].empty());
    EXPECT_EQ(chain.caps.clock, 0.0);
    EXPECT_EQ(chain.caps.channels.size(), 32u);

    chain.caps.Clear(true);
    EXPECT_TRUE(chain.caps.channels.empty());
    EXPECT_TRUE(chain.caps.sliderPositions.empty());
    EXPECT_EQ(chain.caps.maxSampleRate, 0);
    EXPECT_FALSE(chain.caps.PrepareStore());
    EXPECT_EQ(chain.caps.storePrepared, 0);

    // A board with fewer enabled elements: exactly one history per enabled element.
    ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
    // Histories follow the enabled elements: 12 channel-state histories, 5 value and 5 pair
    // histories, one slider, and none for groups.
    ASSERT_EQ(chain.FeedAll({hitest::AllFlags(2, 12), hitest::AllFlags(0, 5), hitest::AllFlags(3, 1),
                             Frame(0x40, {6, 0x00})}),
              0);
    chain.caps.SetHistoryDepth(1);
    ASSERT_TRUE(chain.caps.PrepareStore());
    EXPECT_EQ(chain.caps.channelStates.size(), 12u);
    EXPECT_EQ(chain.caps.channelValues.size(), 5u);
    EXPECT_EQ(chain.caps.channelPairs.size(), 5u);
    EXPECT_EQ(chain.caps.sliderPositions.size(), 1u);
    EXPECT_EQ(chain.caps.group1DSamples.size(), 0u);
    EXPECT_EQ(chain.caps.group2DSamples.size(), 0u);
}

TEST(Caps, NegativeDepthIsNoDepth)
{
    tCaps caps;
    // A negative depth counts as no depth, so PrepareStore fails.
    caps.SetHistoryDepth(-1);
    EXPECT_FALSE(caps.PrepareStore());
}

TEST(Caps, ResetCapsOnlyWithoutElements)
{
    Chain chain;
    ASSERT_EQ(chain.FeedAll({CapsRecord(7, {10, 50}), CapsRecord(2, {1})}), 0);
    // ResetCaps refuses while a slider exists. Once the sliders are cleared it succeeds and zeroes
    // the sample-rate range too.
    EXPECT_FALSE(chain.caps.ResetCaps());
    EXPECT_EQ(chain.caps.maxSampleRate, 50);
    chain.caps.sliders.clear();
    EXPECT_TRUE(chain.caps.ResetCaps());
    EXPECT_EQ(chain.caps.maxSampleRate, 0);
    tStatus s;
    uint8_t lo = 1, hi = 1;
    EXPECT_TRUE(chain.caps.GetSampleRateRange(lo, hi, s));
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
}

TEST(Caps, DataFormatTakesOnlyKnownCountsAndWidths)
{
    tCaps caps;
    tStatus s;
    struct Case {
        int32_t count, width;
        bool ok;
    } cases[] = {{1, 16, true}, {2, 32, true}, {4, 16, true}, {3, 16, false}, {0, 32, false}, {1, 8, false}};
    for (const auto& c : cases) {
        caps.dataFormat = 0;
        EXPECT_EQ(caps.SetDataFormat(c.count, c.width, s), c.ok) << c.count << "," << c.width;
        int32_t count = -1, width = -1;
        EXPECT_TRUE(caps.GetDataFormat(count, width, s));
        EXPECT_EQ(count, c.ok ? c.count : 0);
        EXPECT_EQ(width, c.ok ? c.width : 0);
    }
}

TEST(Caps, AccessorsGiveTheirFailureValueWithAnErrorStatus)
{
    Chain chain;
    ASSERT_TRUE(chain.MakeStreaming(1, 16, 1, 50));
    tStatus s;
    // With an error already in the status, each accessor returns its failure value and leaves its
    // outputs and dataFormat as MakeStreaming set them. The same caps answer normally when given a
    // fresh status.
    s.SetCode(status::kNotOpen);
    int32_t count = -1, width = -1;
    uint8_t lo = 9, hi = 9;
    EXPECT_EQ(chain.caps.GetBoardType(s), 0);
    EXPECT_EQ(chain.caps.GetSupportedCounts(s), 0);
    EXPECT_EQ(chain.caps.GetSupportedWidths(s), 0);
    EXPECT_EQ(chain.caps.GetFirmwareVersion(s), 0.0f);
    EXPECT_EQ(chain.caps.GetChannelCount(s), 0);
    EXPECT_EQ(chain.caps.GetSliderCount(s), 0);
    EXPECT_EQ(chain.caps.GetGroup1DCount(s), 0);
    EXPECT_EQ(chain.caps.GetGroup2DCount(s), 0);
    EXPECT_EQ(chain.caps.GetGroup3DCount(s), 0);
    EXPECT_FALSE(chain.caps.SetDataFormat(2, 32, s));
    EXPECT_FALSE(chain.caps.GetDataFormat(count, width, s));
    EXPECT_FALSE(chain.caps.GetSampleRateRange(lo, hi, s));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(lo, 9);
    EXPECT_EQ(chain.caps.dataFormat, 0x11);
    tStatus ok;
    EXPECT_EQ(chain.caps.GetChannelCount(ok), 32);
    EXPECT_EQ(chain.caps.GetSliderCount(ok), 2);
    EXPECT_EQ(chain.caps.GetGroup3DCount(ok), 1);
}
