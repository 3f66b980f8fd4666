#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

// The JACK port's events on their way from the senders to the process
// callback, and where in a period each one goes. Apart from the JACK calls,
// so that tests drive them with made-up clocks.
namespace midisys {

// One short message and when it was sent, on JACK's clock (microseconds).
struct tJackEvent {
    uint64_t sentUs = 0;
    uint8_t size = 0;
    uint8_t bytes[3] = {};
};

inline bool IsNoteOff(const tJackEvent& e)
{
    const uint8_t kind = e.bytes[0] & 0xF0;
    return e.size == 3 && (kind == 0x80 || (kind == 0x90 && e.bytes[2] == 0));
}

// Single producer (the senders, serialised by the client's send lock), single
// consumer (the process callback): no lock on the real-time side.
//
// A note off is never lost to a full ring: the last kNoteOffReserve places
// take note offs only, and a note off that finds even those taken is kept in
// a set of (channel, note) that the consumer sends once everything before it
// is out. Until then every other event is refused, as by a full ring, so
// that nothing sent after such a note off goes out before it.
class tJackEventRing {
public:
    static constexpr uint32_t kSize = 1024;
    static constexpr uint32_t kNoteOffReserve = 64;

    bool Push(const tJackEvent& e)
    {
        const bool noteOff = IsNoteOff(e);
        if (stashed_.load(std::memory_order_acquire)) {
            if (!noteOff)
                return false;
            Stash(e);
            return true;
        }
        const uint32_t head = head_.load(std::memory_order_relaxed);
        const uint32_t used = head - tail_.load(std::memory_order_acquire);
        if (used >= (noteOff ? kSize : kSize - kNoteOffReserve)) {
            if (!noteOff)
                return false;
            Stash(e);
            return true;
        }
        events_[head % kSize] = e;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }
    const tJackEvent* Peek() const
    {
        const uint32_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire))
            return nullptr;
        return &events_[tail % kSize];
    }
    void Pop() { tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    // Consumer, once the ring is empty: the kept note offs, each through
    // write(event), which answers false when it cannot take one now (that
    // one and the rest stay kept for the next time).
    template <typename Write> void FlushStashed(Write write)
    {
        if (Peek() || !stashed_.exchange(false, std::memory_order_acq_rel))
            return;
        bool full = false;
        for (uint32_t w = 0; w < kWords; ++w) {
            uint64_t bits = notes_[w].exchange(0, std::memory_order_acq_rel);
            for (uint32_t b = 0; bits != 0 && b < 64; ++b) {
                const uint64_t bit = uint64_t(1) << b;
                if (!(bits & bit))
                    continue;
                const uint32_t key = w * 64 + b;
                tJackEvent off;
                off.size = 3;
                off.bytes[0] = static_cast<uint8_t>(0x80 | (key >> 7));
                off.bytes[1] = static_cast<uint8_t>(key & 0x7F);
                if (full || !write(off)) {
                    full = true;
                    notes_[w].fetch_or(bit, std::memory_order_acq_rel);
                    continue;
                }
                bits &= ~bit;
            }
        }
        if (full)
            stashed_.store(true, std::memory_order_release);
    }

private:
    static constexpr uint32_t kWords = 16 * 128 / 64;

    void Stash(const tJackEvent& e)
    {
        const uint32_t key = uint32_t(e.bytes[0] & 0x0F) << 7 | (e.bytes[1] & 0x7F);
        notes_[key / 64].fetch_or(uint64_t(1) << (key % 64), std::memory_order_acq_rel);
        stashed_.store(true, std::memory_order_release);
    }

    std::array<tJackEvent, kSize> events_{};
    std::atomic<uint32_t> head_{0};
    std::atomic<uint32_t> tail_{0};
    std::array<std::atomic<uint64_t>, kWords> notes_{};
    std::atomic<bool> stashed_{false};
};

// Places the waiting events in the period being processed. What was sent
// during the last period goes out in this one at the same place: one period
// late, on the time grid of its sending. When the server woke late, events
// that waited longer than a period are not piled up at frame 0: the whole
// stream is delayed by as much as they are late (at most kMaxLagPeriods
// periods), so they keep their spacing, and what would then fall beyond this
// period waits for the next. The delay is dropped once nothing waits. Events
// never overtake each other.
class tJackPlacer {
public:
    static constexpr double kMaxLagPeriods = 4;

    // nowUs: this callback's own reading of JACK's clock. write(offset,
    // event) answers false when the period's buffer is full (the rest waits).
    template <typename Write>
    void Process(tJackEventRing& ring, uint32_t frames, uint64_t nowUs, uint32_t rate, Write write)
    {
        if (frames == 0)
            return;
        const double framesPerUs = double(std::max<uint32_t>(rate, 1)) / 1e6;
        const double maxLag = kMaxLagPeriods * frames;
        uint32_t last = 0;
        bool full = false;
        while (const tJackEvent* e = ring.Peek()) {
            if (e->sentUs >= nowUs)
                break; // sent during this callback: the next one takes it
            double place = double(frames) - double(nowUs - e->sentUs) * framesPerUs + lagFrames_;
            if (place < 0) {
                lagFrames_ = std::min(maxLag, lagFrames_ - place);
                place = 0;
            }
            if (place >= double(frames))
                break;
            const uint32_t offset = std::max(last, std::min<uint32_t>(frames - 1, uint32_t(place)));
            if (!write(offset, *e)) {
                full = true;
                break;
            }
            last = offset;
            ring.Pop();
        }
        if (!full && !ring.Peek()) {
            lagFrames_ = 0;
            ring.FlushStashed([&](const tJackEvent& off) { return write(last, off); });
        }
    }

private:
    double lagFrames_ = 0;
};

} // namespace midisys
