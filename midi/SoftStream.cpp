#include "midi/MidiEventObserver.h"
#include "midi/MidiSinks.h"
#include "midi/MidiStreamBackend.h"
#include "midi/StreamClock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace midisys {

namespace {

constexpr uint32_t kTicksPerQuarter = 24;
constexpr uint32_t kDefaultTempo = 500000; // 120 bpm
constexpr uint32_t kEventBytes = 12;

uint32_t ReadWord(const uint8_t* p)
{
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// Plays queued buffers in order, each event at its delta time after the one
// before, at the tempo property and 24 ticks per quarter note. Time is kept
// as an anchor (a clock time and the tick position at that time) so a tempo
// change applies from the moment it is made, and late wake-ups do not add up.
class tSoftStream : public iMidiStream {
public:
    tSoftStream(std::shared_ptr<iMidiSink> sink, std::shared_ptr<iStreamClock> clock, tStreamHandle handle,
                tDoneCallback callback, uintptr_t instance)
        : sink_(std::move(sink)), leadUs_(std::max<int64_t>(0, sink_->LeadUs())), clock_(std::move(clock)),
          timer_(clock_->CreateTimer()), handle_(handle), callback_(callback), instance_(instance)
    {
        player_ = std::thread([this] { Play(); });
    }

    ~tSoftStream() override
    {
        if (player_.joinable()) {
            {
                std::lock_guard<std::mutex> g(lock_);
                quit_ = true;
                timer_->Wake();
            }
            player_.join();
        }
    }

    tResult Close() override
    {
        Stop();
        {
            std::lock_guard<std::mutex> g(lock_);
            closed_ = true;
            quit_ = true;
            timer_->Wake();
        }
        player_.join();
        return kNoError;
    }

    tResult ShortMsg(uint32_t message) override
    {
        std::lock_guard<std::mutex> g(sinkLock_);
        return sink_->Send(message, clock_->NowUs()) ? kNoError : kError;
    }

    tResult SetVolume(uint32_t volume) override
    {
        std::lock_guard<std::mutex> g(sinkLock_);
        return sink_->SetVolume(volume, clock_->NowUs()) ? kNoError : kNotSupported;
    }

    tResult Property(void* property, uint32_t flags) override
    {
        const bool set = (flags & kPropSet) != 0;
        const bool get = (flags & kPropGet) != 0;
        const uint32_t which = flags & ~(kPropSet | kPropGet);
        if (set == get || (which != kPropTempo && which != kPropTimeDiv))
            return kInvalidFlag;
        // Both property records are two words: size, then value.
        uint32_t record[2];
        std::memcpy(record, property, sizeof record);
        if (record[0] != sizeof record)
            return kInvalidParam;
        std::unique_lock<std::mutex> g(lock_);
        if (which == kPropTimeDiv) {
            if (set)
                return kNotSupported;
            record[1] = kTicksPerQuarter;
        } else if (set) {
            if (record[1] == 0)
                return kInvalidParam;
            SetTempoLocked(record[1]);
        } else {
            record[1] = tempo_;
        }
        std::memcpy(property, record, sizeof record);
        return kNoError;
    }

    tResult Prepare(tMidiHeader* h) override
    {
        if (h->data == nullptr || h->bufferLength == 0)
            return kInvalidParam;
        std::lock_guard<std::mutex> g(lock_);
        h->flags |= kHdrPrepared;
        return kNoError;
    }

    tResult Unprepare(tMidiHeader* h) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (h->flags & kHdrInQueue)
            return kStillPlaying;
        h->flags &= ~kHdrPrepared;
        return kNoError;
    }

    tResult Out(tMidiHeader* h) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closed_)
            return kInvalidHandle;
        if (!(h->flags & kHdrPrepared))
            return kUnprepared;
        if (h->flags & kHdrInQueue)
            return kStillPlaying;
        if (h->data == nullptr || h->bytesRecorded > h->bufferLength)
            return kInvalidParam;
        h->flags = (h->flags & ~kHdrDone) | kHdrInQueue;
        queue_.push_back(h);
        timer_->Wake();
        return kNoError;
    }

    tResult Restart() override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (closed_)
            return kInvalidHandle;
        if (paused_) {
            paused_ = false;
            anchorUs_ = timer_->NowUs();
            anchorTick_ = static_cast<double>(tick_);
            timer_->Wake();
        }
        return kNoError;
    }

    tResult Stop() override
    {
        std::deque<tMidiHeader*> returned;
        {
            std::lock_guard<std::mutex> g(lock_);
            // A stopped stream is told nothing new: its player sleeps on.
            if (paused_ && tick_ == 0 && offset_ == 0 && queue_.empty() && !scheduled_)
                return kNoError;
            paused_ = true;
            tick_ = 0;
            offset_ = 0;
            returned.swap(queue_);
            for (tMidiHeader* h : returned)
                h->flags = (h->flags & ~kHdrInQueue) | kHdrDone;
            if (scheduled_) {
                std::lock_guard<std::mutex> s(sinkLock_);
                sink_->DropScheduled();
                scheduled_ = false;
            }
            timer_->Wake();
        }
        // Handed back on this thread: the player may be busy in a callback
        // of its own, and a stop must not wait for it.
        for (tMidiHeader* h : returned)
            callback_(handle_, kMomDone, instance_, reinterpret_cast<uintptr_t>(h), 0);
        return kNoError;
    }

    bool OnCallbackThread() const override { return std::this_thread::get_id() == player_.get_id(); }

private:
    int64_t TimeOfTick(int64_t tick) const
    {
        return anchorUs_ +
               std::llround((static_cast<double>(tick) - anchorTick_) * tempo_ / kTicksPerQuarter);
    }

    void SetTempoLocked(uint32_t tempo)
    {
        if (tempo == tempo_)
            return; // nothing changes, so nothing to wake the player for
        // The new tempo counts from now, or from the last event handed to
        // the sink if that is still ahead: it keeps its time, so the next
        // one is a whole beat of the new tempo after it, not a beat shifted
        // by the lead it was handed over with.
        const int64_t now = timer_->NowUs();
        if (!paused_ && now > anchorUs_) {
            anchorTick_ += static_cast<double>(now - anchorUs_) * kTicksPerQuarter / tempo_;
            anchorUs_ = now;
        }
        tempo_ = tempo;
        timer_->Wake();
    }

    void Play()
    {
        timer_->PrepareThread();
        std::unique_lock<std::mutex> g(lock_);
        while (!quit_) {
            if (paused_ || queue_.empty()) {
                timer_->WaitUntil(g, kNoDeadline);
                continue;
            }
            tMidiHeader* h = queue_.front();
            if (offset_ + kEventBytes > h->bytesRecorded) {
                FinishFront(g);
                continue;
            }
            const uint8_t* e = h->data + offset_;
            const uint32_t delta = ReadWord(e);
            const uint32_t word = ReadWord(e + 8);
            const int64_t due = TimeOfTick(tick_ + delta);
            // Handed over as early as the sink asks for, with its time.
            if (timer_->NowUs() < due - leadUs_) {
                timer_->WaitUntil(g, due - leadUs_);
                continue;
            }
            tick_ += delta;
            anchorUs_ = due;
            anchorTick_ = static_cast<double>(tick_);
            uint32_t size = kEventBytes;
            if (word & kEventFlagLong) {
                // Parameters follow, padded to whole words; skipped, never read past the buffer.
                const uint64_t params = ((word & 0xFFFFFFu) + 3u) & ~3u;
                if (offset_ + kEventBytes + params > h->bytesRecorded) {
                    FinishFront(g);
                    continue;
                }
                size += static_cast<uint32_t>(params);
            } else {
                const uint32_t type = (word >> 24) & 0x3F;
                if (type == kEventShortMsg) {
                    std::lock_guard<std::mutex> s(sinkLock_);
                    scheduled_ = scheduled_ || leadUs_ > 0;
                    if (sink_->SendAt(word & 0xFFFFFFu, due))
                        if (auto observer = EventObserver())
                            observer->OnStreamEvent(word & 0xFFFFFFu, due);
                } else if (type == kEventTempo && (word & 0xFFFFFFu) != 0) {
                    tempo_ = word & 0xFFFFFFu;
                }
            }
            offset_ += size;
        }
    }

    // The front buffer has played: hand it back, outside the lock so the
    // callback can queue it again.
    void FinishFront(std::unique_lock<std::mutex>& g)
    {
        tMidiHeader* h = queue_.front();
        queue_.pop_front();
        offset_ = 0;
        h->flags = (h->flags & ~kHdrInQueue) | kHdrDone;
        g.unlock();
        callback_(handle_, kMomDone, instance_, reinterpret_cast<uintptr_t>(h), 0);
        g.lock();
    }

    std::shared_ptr<iMidiSink> sink_;
    const int64_t leadUs_;
    std::mutex sinkLock_; // taken after lock_ where both are held
    std::shared_ptr<iStreamClock> clock_;
    std::unique_ptr<iStreamTimer> timer_;
    const tStreamHandle handle_;
    const tDoneCallback callback_;
    const uintptr_t instance_;

    std::mutex lock_;
    std::deque<tMidiHeader*> queue_;
    bool paused_ = true;
    bool quit_ = false;
    bool closed_ = false;    // a call that found the handle just before it closed
    bool scheduled_ = false; // events handed to the sink early since the last stop
    uint32_t tempo_ = kDefaultTempo;
    uint32_t offset_ = 0; // into the front buffer
    int64_t tick_ = 0;    // of the last event played
    int64_t anchorUs_ = 0;
    double anchorTick_ = 0;
    std::thread player_;
};

} // namespace

std::shared_ptr<iMidiStream> OpenSoftStream(std::shared_ptr<iMidiSink> sink,
                                            std::shared_ptr<iStreamClock> clock, tStreamHandle handle,
                                            tDoneCallback callback, uintptr_t instance)
{
    if (!clock)
        clock = SteadyStreamClock();
    clock = sink->PlayerClock(std::move(clock));
    return std::make_shared<tSoftStream>(std::move(sink), std::move(clock), handle, callback, instance);
}

void FillCaps(const iMidiDevice& device, tMidiOutCaps& caps)
{
    caps = tMidiOutCaps{};
    const std::wstring name = device.Name();
    caps.name = name;
    if (device.IsSynth()) {
        caps.technology = kTechSoftwareSynth;
        caps.voices = 256;
        caps.notes = 256;
        caps.channelMask = 0xFFFF;
        caps.support = kCapsVolume;
    } else {
        caps.technology = kTechMidiPort;
        caps.channelMask = 0xFFFF;
    }
}

} // namespace midisys
