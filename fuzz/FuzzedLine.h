#pragma once

// A board line whose every byte a fuzzer chooses: the answers to the
// connection's requests and the unasked stream come in pieces, each arriving
// after a silence on the fake clock. Header-only, for the fuzz targets.
//
// The run stays in step with the receive thread without real-time sleeps: a
// request's Write (and Feed) returns once the receive thread has taken every
// byte of the answer and is back waiting for more, or has ended. A Read that
// finds too few bytes lets the read time-out pass on the fake clock, as a
// port would wait; a thread waiting for bytes that are still on their way
// sleeps through the silence in one step, as on a port, so a long silence
// costs one turn of the receive loop rather than one per read time-out.

#include "hi/ConnectionTransports.h"
#include "link/CommunicationObject.h"
#include "sys/Clock.h"
#include "sys/StopSignal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fuzzline {

using Bytes = std::vector<uint8_t>;

// Bytes that arrive `afterMs` (fake clock) after the piece before them.
struct Piece {
    Bytes bytes;
    uint32_t afterMs = 0;
};

class FuzzedLine {
public:
    // Given one request frame, the pieces the board answers with.
    using Responder = std::function<std::vector<Piece>(const Bytes& request)>;

    FuzzedLine() : mainThread_(std::this_thread::get_id()), bell_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FuzzedLine()
    {
        if (bell_ >= 0)
            close(bell_);
    }
    FuzzedLine(const FuzzedLine&) = delete;
    FuzzedLine& operator=(const FuzzedLine&) = delete;

    tTransportFactory Factory();

    // Time that passes on the receive thread moves this clock on directly:
    // the thread that waits for the bytes to be taken is blocked meanwhile,
    // so a yield for it on every read time-out would only cost a system call.
    void SetClock(sys::FakeClock* clock) { clock_ = clock; }
    void SetResponder(Responder responder) { responder_ = std::move(responder); }
    void SetNames(std::vector<std::wstring> adapters, std::vector<std::wstring> ports)
    {
        std::lock_guard<std::mutex> g(lock_);
        adapters_ = std::move(adapters);
        ports_ = std::move(ports);
    }
    // Unasked bytes from the board; returns once they are taken (see above).
    void Feed(std::vector<Piece> pieces)
    {
        std::unique_lock<std::mutex> g(lock_);
        QueueLocked(std::move(pieces));
        WaitTakenLocked(g);
    }
    // The device goes away until a transport opens it again.
    void HangUp()
    {
        std::lock_guard<std::mutex> g(lock_);
        hungUp_ = true;
        open_ = false;
        pending_.clear();
        available_.clear();
        fresh_ = false;
        Ring();
        changed_.notify_all();
    }
    // Waits that ran to their real-time bound: the receive thread neither
    // took an answer nor ended.
    uint64_t StalledWaits() const { return stalls_.load(); }

    // The transports' side.
    void Open(tStatus& status)
    {
        std::lock_guard<std::mutex> g(lock_);
        if (openFails_) {
            status.SetCode(2);
            return;
        }
        open_ = true;
        hungUp_ = false;
        pending_.clear();
        available_.clear();
        fresh_ = false;
    }
    void SetOpenFails(bool fails)
    {
        std::lock_guard<std::mutex> g(lock_);
        openFails_ = fails;
    }
    void Close()
    {
        std::lock_guard<std::mutex> g(lock_);
        open_ = false;
        changed_.notify_all();
    }
    void Write(const uint8_t* data, uint32_t count, uint32_t* written, tStatus& status)
    {
        std::unique_lock<std::mutex> g(lock_);
        if (!data || !written) {
            status.SetCode(267);
            return;
        }
        *written = count;
        if (!open_) {
            status.SetCode(260);
            return;
        }
        // The responder runs on the connection's thread, which alone reads
        // the fuzzer's data.
        std::vector<Piece> answer = responder_ ? responder_(Bytes(data, data + count)) : std::vector<Piece>{};
        QueueLocked(std::move(answer));
        WaitTakenLocked(g);
    }
    void Read(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status)
    {
        NoteReader();
        *received = 0;
        std::unique_lock<std::mutex> g(lock_);
        for (int look = 0; look < 2; ++look) {
            if (hungUp_ || !open_) {
                status.SetCode(260);
                return;
            }
            ArriveLocked();
            if (count > 0 && available_.size() >= count) {
                std::copy_n(available_.begin(), count, data);
                available_.erase(available_.begin(), available_.begin() + count);
                *received = static_cast<uint16_t>(count);
                fresh_ = !available_.empty();
                changed_.notify_all();
                return;
            }
            fresh_ = false;
            if (pending_.empty() || look == 1)
                break;
            // A port waits its read time-out for the rest; a look after it
            // only when the next bytes land meanwhile.
            const uint32_t wait = std::max<uint32_t>(1, readTimeout_);
            const bool lands = int32_t(pending_.front().due - (sys::TickCount() + wait)) <= 0;
            g.unlock();
            Pass(wait);
            if (!lands)
                break;
            g.lock();
        }
        status.SetCode(-259);
    }
    void Purge()
    {
        NoteReader();
        std::lock_guard<std::mutex> g(lock_);
        pending_.clear();
        available_.clear();
        fresh_ = false;
        changed_.notify_all();
    }
    void SetTimeouts(uint32_t readTimeout)
    {
        NoteReader();
        std::lock_guard<std::mutex> g(lock_);
        readTimeout_ = readTimeout;
    }
    int IsOpen()
    {
        std::lock_guard<std::mutex> g(lock_);
        return open_ ? 1 : 0;
    }
    void Enumerate(bool adapters, std::vector<std::wstring>& names)
    {
        std::lock_guard<std::mutex> g(lock_);
        const auto& mine = adapters ? adapters_ : ports_;
        names.insert(names.end(), mine.begin(), mine.end());
    }
    // Blocks, as a port does, until bytes are due or on their way, the line
    // hangs up, or the connection stops the thread.
    bool WaitForBytes(sys::StopSignal& stop)
    {
        NoteReader();
        for (;;) {
            uint32_t silence = 0;
            {
                std::lock_guard<std::mutex> g(lock_);
                // Bytes already looked at wait for more, as in a port's own buffer.
                if (fresh_ || hungUp_ || !open_)
                    return !stop.IsRaised();
                if (stop.IsRaised())
                    return false;
                if (!pending_.empty()) {
                    const int32_t until = int32_t(pending_.front().due - sys::TickCount());
                    if (until <= 0)
                        return true;
                    silence = uint32_t(until);
                } else {
                    idle_ = true;
                    changed_.notify_all();
                }
            }
            // A port sleeps through the silence and wakes as the next bytes
            // land: one step of the fake clock, not one read time-out after
            // another.
            if (silence > 0) {
                Pass(silence);
                continue;
            }
            pollfd fds[2] = {{bell_, POLLIN, 0}, {static_cast<int>(stop.Native()), POLLIN, 0}};
            const bool stopWaitable = stop.Native() >= 0;
            poll(fds, stopWaitable ? 2 : 1, stopWaitable && bell_ >= 0 ? -1 : 1);
            uint64_t rings = 0;
            if (bell_ >= 0 && read(bell_, &rings, sizeof rings) < 0)
                rings = 0;
        }
    }

private:
    // The receive thread makes itself known by its first call; a guard of
    // its own says when it has ended, so that nobody waits on it after that.
    struct ReaderMark {
        FuzzedLine* line = nullptr;
        ~ReaderMark()
        {
            if (line)
                line->ReaderEnded();
        }
    };
    void NoteReader()
    {
        if (std::this_thread::get_id() == mainThread_)
            return;
        thread_local ReaderMark mark;
        if (mark.line == this)
            return;
        mark.line = this;
        std::lock_guard<std::mutex> g(lock_);
        ++readers_;
        ++readersEver_;
        changed_.notify_all();
    }
    void ReaderEnded()
    {
        std::lock_guard<std::mutex> g(lock_);
        --readers_;
        idle_ = false;
        changed_.notify_all();
    }
    void Pass(uint32_t ms)
    {
        if (clock_)
            clock_->Advance(ms);
        else
            sys::Sleep(ms);
    }
    void Ring()
    {
        const uint64_t one = 1;
        if (bell_ >= 0 && write(bell_, &one, sizeof one) < 0)
            return;
    }
    void QueueLocked(std::vector<Piece> pieces)
    {
        uint32_t due = sys::TickCount();
        bool any = false;
        for (Piece& p : pieces) {
            due += p.afterMs;
            if (p.bytes.empty())
                continue;
            pending_.push_back({std::move(p.bytes), due});
            any = true;
        }
        if (any) {
            idle_ = false;
            Ring();
        }
    }
    void ArriveLocked()
    {
        const uint32_t now = sys::TickCount();
        while (!pending_.empty() && int32_t(now - pending_.front().due) >= 0) {
            available_.insert(available_.end(), pending_.front().bytes.begin(), pending_.front().bytes.end());
            pending_.pop_front();
            fresh_ = true;
        }
    }
    // Until the receive thread has taken everything and waits again, or has
    // ended; bounded in real time so that a stuck thread shows as a stall.
    void WaitTakenLocked(std::unique_lock<std::mutex>& g)
    {
        if (pending_.empty() && !fresh_)
            return;
        const bool done = changed_.wait_for(g, std::chrono::seconds(2), [&] {
            const bool taken = pending_.empty() && !fresh_ && idle_;
            const bool noReader = readersEver_ > 0 && readers_ == 0;
            return taken || noReader || !open_;
        });
        if (!done)
            ++stalls_;
    }

    struct Due {
        Bytes bytes;
        uint32_t due;
    };

    const std::thread::id mainThread_;
    const int bell_;
    Responder responder_;
    sys::FakeClock* clock_ = nullptr;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::wstring> adapters_, ports_;
    std::deque<Due> pending_;
    std::deque<uint8_t> available_;
    uint32_t readTimeout_ = 5;
    bool open_ = false;
    bool hungUp_ = false;
    bool openFails_ = false;
    bool idle_ = false;
    bool fresh_ = false; // bytes arrived that the receive thread has not looked at
    int readers_ = 0;
    uint64_t readersEver_ = 0;
    std::atomic<uint64_t> stalls_{0};
};

class FuzzedTransport : public iCommunicationObject {
public:
    FuzzedTransport(FuzzedLine& line, bool adapter) : line_(line), adapter_(adapter) {}
    void Open(uint32_t, tStatus& s) override
    {
        if (!s.HasError())
            line_.Open(s);
    }
    void Close(tStatus& s) override
    {
        if (!s.HasError())
            line_.Close();
    }
    void Write(const uint8_t* d, uint32_t n, uint32_t* w, tStatus& s) override
    {
        if (!s.HasError())
            line_.Write(d, n, w, s);
    }
    void Read(uint8_t* d, uint32_t n, uint16_t* r, tStatus& s) override
    {
        if (!s.HasError())
            line_.Read(d, n, r, s);
    }
    void Purge(tStatus&) override { line_.Purge(); }
    void SetTimeouts(uint32_t r, uint32_t, tStatus& s) override
    {
        if (!s.HasError())
            line_.SetTimeouts(r);
    }
    void SetLineConfig(_UART_CONFIG, tStatus&) override {}
    void ResetDevice(tStatus&) override {}
    int IsOpen(tStatus& s) override { return s.HasError() ? 0 : line_.IsOpen(); }
    void EnumerateDevices(std::vector<std::wstring>& names, tStatus& s) override
    {
        if (!s.HasError())
            line_.Enumerate(adapter_, names);
    }
    uint16_t GetMaxBufferLength() override { return 10240; }
    bool WaitForBytes(sys::StopSignal& stop) override { return line_.WaitForBytes(stop); }

private:
    FuzzedLine& line_;
    bool adapter_;
};

inline tTransportFactory FuzzedLine::Factory()
{
    tTransportFactory factory;
    factory.makeAdapter = [this]() -> std::unique_ptr<iCommunicationObject> {
        return std::make_unique<FuzzedTransport>(*this, true);
    };
    factory.makeSerialPort = [this](const std::wstring&) -> std::unique_ptr<iCommunicationObject> {
        return std::make_unique<FuzzedTransport>(*this, false);
    };
    return factory;
}

} // namespace fuzzline
