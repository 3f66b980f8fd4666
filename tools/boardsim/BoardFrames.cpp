/*
 * Builds and checks the frames of the host protocol. A request checksum sums every byte before it;
 * a response checksum sums the header, with the three high length bits masked out, plus the
 * payload. BuildResponse and BuildRequest assemble frames that these checksums accept.
 * tResponseSplitter plays the host's reader: it buffers fed bytes and cuts out complete responses
 * by their 11-bit length.
 */
#include "tools/boardsim/BoardFrames.h"

#include <algorithm>

namespace boardsim {

uint8_t RequestChecksum(const uint8_t* frame, size_t countBeforeChecksum)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < countBeforeChecksum; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum);
}

uint8_t ResponseChecksum(uint8_t code, uint32_t length, const uint8_t* payload, size_t payloadSize)
{
    uint32_t sum = static_cast<uint32_t>(code & 0xF8) + (length & 0xFF);
    for (size_t i = 0; i < payloadSize; ++i)
        sum += payload[i];
    return static_cast<uint8_t>(sum);
}

// The 11-bit L = payload + 1 is split over the header. For a 300-byte payload, L = 301 = 0x12D, so
// the code byte gets 0x01 in its low three bits and the second byte is 0x2D.
std::vector<uint8_t> BuildResponse(uint8_t code, const std::vector<uint8_t>& payload)
{
    const size_t size = std::min(payload.size(), kMaxResponsePayload);
    const uint32_t length = static_cast<uint32_t>(size) + 1;
    std::vector<uint8_t> frame;
    frame.reserve(size + 3);
    frame.push_back(static_cast<uint8_t>((code & 0xF8) | ((length >> 8) & 0x07)));
    frame.push_back(static_cast<uint8_t>(length & 0xFF));
    frame.insert(frame.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size));
    frame.push_back(ResponseChecksum(code, length, payload.data(), size));
    return frame;
}

std::vector<uint8_t> BuildRequest(uint8_t code, const std::vector<uint8_t>& params)
{
    std::vector<uint8_t> frame;
    frame.push_back(code);
    frame.push_back(static_cast<uint8_t>(params.size() + 1));
    frame.insert(frame.end(), params.begin(), params.end());
    frame.push_back(RequestChecksum(frame.data(), frame.size()));
    return frame;
}

void tResponseSplitter::Feed(const uint8_t* data, size_t count)
{
    // The buffer is reclaimed only when every byte has been consumed, so a partial response is
    // never lost.
    if (start_ > 0 && start_ == buffer_.size()) {
        buffer_.clear();
        start_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + count);
}

// An L of 0 yields a response with no payload and checksumOk false, after consuming only the
// header. Consumed bytes are compacted once there are more than 4096 of them and they make up over
// half the buffer.
bool tResponseSplitter::Next(tResponse& out)
{
    const size_t available = buffer_.size() - start_;
    if (available < 2)
        return false;
    const uint8_t* h = buffer_.data() + start_;
    const uint32_t length = (static_cast<uint32_t>(h[0] & 0x07) << 8) | h[1];
    if (available < 2 + static_cast<size_t>(length))
        return false;
    out.code = static_cast<uint8_t>(h[0] & 0xF8);
    out.length = length;
    out.payload.clear();
    out.checksum = 0;
    out.checksumOk = false;
    if (length > 0) {
        out.payload.assign(h + 2, h + 2 + (length - 1));
        out.checksum = h[2 + length - 1];
        out.checksumOk =
            ResponseChecksum(out.code, length, out.payload.data(), out.payload.size()) == out.checksum;
    }
    start_ += 2 + length;
    if (start_ > 4096 && start_ * 2 > buffer_.size()) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
        start_ = 0;
    }
    return true;
}

} // namespace boardsim
