/*
 * Feeds response frames and raw bodies through hitest::Chain and reads its members back: the
 * decoded capabilities, the reply log and the link status. The tests pin what the response
 * processor does for each code: the sign of the acknowledge verdict, length checks on short
 * bodies, checksum errors that still decode, and the default handler for unknown codes. They also
 * check which (code, tag) pairs are posted and how a link error sticks until cleared.
 */
#include "support/HiFrames.h"

#include <gtest/gtest.h>

#include <memory>

using hitest::Bytes;
using hitest::Chain;
using hitest::Frame;

namespace {

// Processes a body of exactly the given bytes (heap, so ASan sees overruns).
int32_t Process(Chain& chain, uint8_t code, const Bytes& body)
{
    auto copy = std::make_unique<uint8_t[]>(body.size());
    std::copy(body.begin(), body.end(), copy.get());
    tStatus s;
    // The body's own size is passed as the length, so a test can give fewer bytes than its code
    // needs.
    chain.responses.ProcessResponse(code, copy.get(), static_cast<uint32_t>(body.size()), s);
    return s.Code();
}

int32_t Feed(Chain& chain, const Bytes& frame)
{
    tStatus s;
    chain.Feed(frame, s);
    return s.Code();
}

} // namespace

TEST(ResponseProcessor, AcknowledgeCarriesTheBoardsSignedVerdict)
{
    struct Case {
        uint8_t verdict;
        int32_t code;
        bool error;
    } cases[] = {
        {0x00, 0, false}, {0xFF, -1, false}, {0x80, -128, false}, {0x05, 5, true}, {0x7F, 127, true}};
    for (const auto& c : cases) {
        Chain chain;
        tStatus s;
        chain.Feed(Frame(0x10, {c.verdict}), s);
        EXPECT_EQ(s.Code(), c.code) << int(c.verdict);
        EXPECT_EQ(s.HasError(), c.error);
        EXPECT_EQ(chain.link.Code(), c.code);
        // Every acknowledge posts (16, 255), whatever its verdict.
        EXPECT_TRUE(chain.log.Take(16, 255));
    }
}

TEST(ResponseProcessor, DeviceInformationShorterThanFiveBytesChangesNothingButPosts)
{
    Chain chain;
    // A four-byte payload fails the length check and leaves the caps at their prior values, yet
    // (0, 255) is still posted.
    EXPECT_EQ(Feed(chain, Frame(0x00, {0x01, 0x10, 0x00, 0x03})), status::kBadLength);
    EXPECT_EQ(chain.caps.firmwareMajor, 0);
    EXPECT_EQ(chain.caps.supportedCounts, 8);
    EXPECT_TRUE(chain.log.Take(0, 255));
}

TEST(ResponseProcessor, BadChecksumStillDecodesAndPostsThenReports258)
{
    Chain chain;
    Bytes frame = hitest::CapsRecord(7, {10, 50});
    frame.back() ^= 0x01;
    // The record is decoded and posted despite the wrong checksum, and only then does the call end
    // with kChecksum.
    EXPECT_EQ(Feed(chain, frame), status::kChecksum);
    EXPECT_EQ(chain.caps.minSampleRate, 10);
    EXPECT_EQ(chain.caps.maxSampleRate, 50);
    EXPECT_TRUE(chain.log.Take(24, 7));
    EXPECT_EQ(chain.link.Code(), status::kChecksum);
    // LastResponse holds the code of the frame that set the error.
    EXPECT_EQ(chain.link.LastResponse(), 0x18);
}

TEST(ResponseProcessor, LongFrameChecksumUsesTheMaskedHeader)
{
    // 260 payload bytes: header 0x41 0x05. A checksum over the raw first byte would fail.
    Chain chain;
    Bytes payload(260, 0x00);
    payload[0] = 0x00; // kind 0: a channel-value bitmap longer than the channel list
    const Bytes frame = Frame(0x40, payload);
    // 260 payload bytes plus the checksum make length 261 = 0x105, so its 0x01 shares the first
    // byte with the code.
    ASSERT_EQ(frame[0], 0x41);
    ASSERT_EQ(frame[1], 0x05);
    // 0x40 + 0x05 plus 260 zero bytes = 0x45, whereas summing the raw 0x41 would give 0x46.
    EXPECT_EQ(frame.back(), uint8_t(0x40 + 0x05));
    EXPECT_EQ(Feed(chain, frame), 0);
    EXPECT_TRUE(chain.log.Take(64, 0));
}

TEST(ResponseProcessor, TooShortBodiesReport274AndPostOnlyPairsThatNeedNoMissingByte)
{
    struct Case {
        uint8_t code;
        Bytes body;
        bool posts;
        int32_t postCode;
        uint8_t tag;
    } cases[] = {
        {0x00, {}, true, 0, 255},       {0x08, {}, true, 8, 255},
        {0x08, {0x09}, true, 8, 255},   {0x10, {}, true, 16, 255},
        {0x10, {0x11}, true, 16, 255},  {0x18, {}, false, 0, 0},
        {0x18, {0x18}, false, 0, 0},    {0x28, {}, false, 0, 0},
        {0x28, {0x29}, false, 0, 0},    {0x40, {}, false, 0, 0},
        {0x40, {0x41}, false, 0, 0},    {0x58, {}, false, 0, 0},
        {0x58, {0x59}, false, 0, 0},    {0x68, {}, true, 104, 255},
        {0x68, {0x69}, true, 104, 255}, {0x68, {0x00, 0x6A}, true, 104, 255},
    };
    for (const auto& c : cases) {
        Chain chain;
        ASSERT_TRUE(chain.MakeStreaming(1, 16, 1, 50));
        // Snapshots taken first, to show that a short body changes neither.
        const auto timeStamps = chain.caps.timeStamps.size();
        const auto channels = chain.caps.channels;
        EXPECT_EQ(Process(chain, c.code, c.body), status::kBadLength)
            << int(c.code) << " L=" << c.body.size();
        // Only 0x00, 0x08, 0x10 and 0x68 post, and each uses tag 255.
        EXPECT_EQ(chain.log.Size(), c.posts ? 1u : 0u) << int(c.code) << " L=" << c.body.size();
        if (c.posts) {
            EXPECT_TRUE(chain.log.Take(c.postCode, c.tag));
        }
        EXPECT_EQ(chain.caps.timeStamps.size(), timeStamps);
        EXPECT_EQ(chain.caps.channels[0].settingsFlag, channels[0].settingsFlag);
        EXPECT_EQ(chain.caps.boardType, 2);
    }
}

TEST(ResponseProcessor, UnknownCodesEndInTheDefaultOrTheChainsEnd)
{
    for (uint8_t code : {0x20, 0x30, 0x38, 0x48, 0x50, 0x60, 0x70, 0xF8}) {
        Chain withDefault(true);
        Chain bare(false);
        const Bytes frame = Frame(code, {1, 2, 3});
        // With a default handler the result is kUnhandled; without one, the chain's end reports
        // kMissingArgument.
        EXPECT_EQ(Feed(withDefault, frame), status::kUnhandled) << int(code);
        EXPECT_EQ(Feed(bare, frame), status::kMissingArgument) << int(code);
        EXPECT_EQ(withDefault.link.LastResponse(), code);
        // Unknown codes post nothing.
        EXPECT_EQ(withDefault.log.Size(), 0u);
        // An empty body of an unknown code reaches the default handler too.
        Chain empty;
        EXPECT_EQ(Process(empty, code, {}), status::kUnhandled);
    }
}

TEST(ResponseProcessor, LinkErrorSticksUntilCleared)
{
    Chain chain;
    Bytes bad = Frame(0x08, {0x02});
    // Inverting the checksum byte makes the first frame fail.
    bad.back() ^= 0xFF;
    EXPECT_EQ(Feed(chain, bad), status::kChecksum);
    // A good frame afterwards is decoded, but its caller learns of the link's error.
    EXPECT_EQ(Feed(chain, Frame(0x08, {0x03})), status::kChecksum);
    EXPECT_EQ(chain.caps.boardType, 3);
    EXPECT_EQ(chain.link.LastResponse(), 0x08);
    // Clear(true) drops the sticky error, and only after that does a good frame end with code 0.
    chain.link.Clear(true);
    EXPECT_EQ(Feed(chain, Frame(0x08, {0x04})), 0);
}

TEST(ResponseProcessor, StatusWithAnErrorDecodesNothing)
{
    Chain chain;
    const Bytes frame = Frame(0x08, {0x02});
    tStatus s;
    s.SetCode(status::kReadFailed);
    chain.Feed(frame, s);
    EXPECT_EQ(chain.caps.boardType, 0);
    EXPECT_EQ(chain.log.Size(), 0u);
    EXPECT_EQ(s.LastResponse(), 255);
    // Neither status records a response code; both still show 255.
    EXPECT_EQ(chain.link.LastResponse(), 255);
}

TEST(ResponseProcessor, PostsTheTableTags)
{
    Chain chain;
    ASSERT_EQ(chain.FeedAll(hitest::BoardCapsFrames()), 0);
    // Each record sub-tag from 1 to 15 except 9 has been posted.
    for (uint8_t sub = 1; sub <= 15; ++sub)
        if (sub != 9) {
            EXPECT_TRUE(chain.log.Take(24, sub)) << int(sub);
        }
    EXPECT_TRUE(chain.log.Take(24, 3)); // the board sends two member records
    EXPECT_TRUE(chain.log.Take(24, 0));
    EXPECT_TRUE(chain.log.Take(0, 255));
    EXPECT_TRUE(chain.log.Take(8, 255));
    ASSERT_EQ(
        chain.FeedAll({hitest::AllFlags(0x83, 2), Frame(0x58, {1, 0, 0x12, 0x34}), Frame(0x68, {0, 1})}), 0);
    EXPECT_TRUE(chain.log.Take(64, 3));
    // The 0x58 frame posts its first body byte, 1, as its tag; the 0x68 frame posts tag 255.
    EXPECT_TRUE(chain.log.Take(88, 1));
    EXPECT_TRUE(chain.log.Take(104, 255));
    // Every posted pair has been taken, so no extra pair was posted.
    EXPECT_EQ(chain.log.Size(), 0u);
}
