/*
 * Builds and checks host-interface frames. It provides an 8-bit additive checksum and splits a
 * response's two header bytes into code and length. The response checksum leaves the length's
 * three high bits out. It also assembles a whole response frame and builds the data-format byte of
 * the start-streaming request.
 */
#include "hi/Protocol.h"

namespace hi {

uint8_t Checksum8(const uint8_t* bytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

void ParseResponseHeader(uint8_t byte0, uint8_t byte1, uint8_t& code, uint32_t& length)
{
    code = static_cast<uint8_t>(byte0 & 0xF8);
    // Example: header bytes 0x2A, 0x05 give code 0x28 and length (2 << 8) | 5 = 517.
    length = (static_cast<uint32_t>(byte0 & 0x07) << 8) | byte1;
}

uint8_t ResponseChecksum(uint8_t code, uint32_t length, const uint8_t* payload)
{
    uint8_t sum = static_cast<uint8_t>((code & 0xF8) + (length & 0xFF));
    if (length > 1)
        sum = static_cast<uint8_t>(sum + Checksum8(payload, length - 1));
    return sum;
}

std::vector<uint8_t> EncodeResponseFrame(uint8_t code, const std::vector<uint8_t>& payload)
{
    // A payload of kMaxResponseLength bytes or more is cut to 0x7FE bytes, so the length (payload
    // plus checksum byte) is at most 0x7FF and still fits the header's 11 bits.
    const size_t payloadSize = payload.size() < kMaxResponseLength ? payload.size() : kMaxResponseLength - 1;
    const uint32_t length = static_cast<uint32_t>(payloadSize + 1);
    std::vector<uint8_t> frame;
    frame.reserve(payloadSize + 3);
    frame.push_back(static_cast<uint8_t>((code & 0xF8) | ((length >> 8) & 0x07)));
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(payloadSize));
    frame.push_back(ResponseChecksum(code, length, frame.data() + 2));
    return frame;
}

uint8_t DataFormatByte(int32_t count, int32_t width)
{
    return static_cast<uint8_t>(((count >> 1) & 0x7F) | (width == 32 ? 0x80 : 0x00));
}

} // namespace hi
