/*
 * Checks the hi frame helpers with no transport involved: splitting a two-byte response header
 * into code and length, the response checksum, encoding a frame that parses back with a valid
 * checksum, and packing a sample count and width into the data-format byte.
 */
#include "hi/Protocol.h"

#include <gtest/gtest.h>

TEST(Protocol, HeaderSplitsCodeAndElevenBitLength)
{
    struct Case {
        // The code is the first byte with its low three bits cleared, and those bits are the high
        // part of the length: 0x41 gives code 0x40 and length 1 * 256 + 5 = 261.
        uint8_t b0, b1, code;
        uint32_t length;
    } cases[] = {
        {0x41, 0x05, 0x40, 261},
        {0x10, 0x02, 0x10, 2},
        {0x2F, 0xFF, 0x28, 2047},
        {0x00, 0x00, 0x00, 0},
    };
    for (const auto& c : cases) {
        // Starts at 0xAA so that the all-zero header must really write code 0.
        uint8_t code = 0xAA;
        uint32_t length = 0;
        hi::ParseResponseHeader(c.b0, c.b1, code, length);
        EXPECT_EQ(code, c.code) << int(c.b0);
        EXPECT_EQ(length, c.length) << int(c.b0);
    }
}

TEST(Protocol, ResponseChecksumLeavesHighLengthBitsOut)
{
    // Header 0x41 0x05: code 0x40, L = 261; the sum adds 0x40 and 0x05, not 0x41.
    std::vector<uint8_t> payload(260, 0x01);
    EXPECT_EQ(hi::ResponseChecksum(0x40, 261, payload.data()), uint8_t(0x40 + 0x05 + 260));
    // Short frames: the plain sum of everything before the checksum.
    const uint8_t ack[] = {0xFF};
    EXPECT_EQ(hi::ResponseChecksum(0x10, 2, ack), uint8_t(0x10 + 0x02 + 0xFF));
    // A length of 1 means no payload bytes, so none are read and the sum is 0x10 + 0x01.
    EXPECT_EQ(hi::ResponseChecksum(0x10, 1, nullptr), uint8_t(0x11));
}

TEST(Protocol, EncodedFrameParsesBackWithValidChecksum)
{
    for (size_t size : {size_t(0), size_t(1), size_t(254), size_t(255), size_t(300), size_t(2046)}) {
        std::vector<uint8_t> payload(size);
        for (size_t i = 0; i < size; ++i)
            payload[i] = static_cast<uint8_t>(i * 7 + 3);
        const auto frame = hi::EncodeResponseFrame(0x28, payload);
        // Two header bytes, the payload and one checksum; the length counts payload plus checksum,
        // so 2046 is the longest payload the eleven bits allow.
        ASSERT_EQ(frame.size(), size + 3);
        uint8_t code = 0;
        uint32_t length = 0;
        hi::ParseResponseHeader(frame[0], frame[1], code, length);
        EXPECT_EQ(code, 0x28);
        EXPECT_EQ(length, size + 1);
        EXPECT_EQ(frame.back(), hi::ResponseChecksum(code, length, frame.data() + 2)) << size;
    }
}

TEST(Protocol, DataFormatByte)
{
    EXPECT_EQ(hi::DataFormatByte(1, 16), 0x00);
    EXPECT_EQ(hi::DataFormatByte(2, 16), 0x01);
    EXPECT_EQ(hi::DataFormatByte(4, 16), 0x02);
    EXPECT_EQ(hi::DataFormatByte(1, 32), 0x80);
    EXPECT_EQ(hi::DataFormatByte(4, 32), 0x82);
}
