/*
 * Keeps one server stream alive for tServerConnection: the constructor routes every opened
 * stream's loss report into OnLost, which marks it lost and wakes the worker thread that
 * KeepTrying starts. Run closes the lost stream outside the lock, tells the source and onChange,
 * then calls the opener again with a growing wait until a stream opens or the destructor sets
 * stop_. stream_, lost_, lostWhy_ and stop_ are shared under lock_; Wake and Stats copy the shared
 * pointer and use the stream outside the lock.
 */
#include "midi/ServerConnection.h"

#include <algorithm>
#include <chrono>

namespace midisys {

namespace {

constexpr auto kFirstRetry = std::chrono::milliseconds(100);
// Doubling stops here, so that a server back is heard within 2 s.
constexpr auto kLastRetry = std::chrono::milliseconds(1000);

} // namespace

tServerConnection::tServerConnection(iAudioSource& source, tServerStreamOptions options,
                                     tServerStreamOpener opener, tOnChange onChange)
    : source_(source), options_(std::move(options)), opener_(std::move(opener)),
      onChange_(std::move(onChange))
{
    if (!opener_)
        opener_ = OpenServerStream;
    // Set after the move, so each stream the opener makes from options_ reports its loss to this
    // object; the captured this is why the destructor releases the stream before the object goes.
    options_.onLost = [this](const std::string& why) { OnLost(why); };
}

tServerConnection::~tServerConnection()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        // Set under the lock so that Run's wait predicate cannot miss it between its check and its
        // sleep.
        stop_ = true;
    }
    changed_.notify_all();
    // Joined before the stream is released, so Run no longer touches stream_ when it is taken.
    if (thread_.joinable())
        thread_.join();
    std::shared_ptr<iServerStream> stream;
    {
        std::lock_guard<std::mutex> g(lock_);
        stream.swap(stream_);
    }
    stream.reset();
}

bool tServerConnection::OpenNow(tServerOpenError& error)
{
    std::unique_ptr<iServerStream> opened = opener_(source_, options_, error);
    if (!opened)
        return false;
    std::lock_guard<std::mutex> g(lock_);
    stream_ = std::move(opened);
    lost_ = false;
    return true;
}

void tServerConnection::KeepTrying()
{
    std::lock_guard<std::mutex> g(lock_);
    if (trying_ || stop_)
        return;
    trying_ = true;
    thread_ = std::thread([this] { Run(); });
}

void tServerConnection::OnLost(const std::string& why)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        lost_ = true;
        lostWhy_ = why;
    }
    changed_.notify_all();
}

void tServerConnection::Run()
{
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        // Sleeps while a stream plays; with no stream at all (KeepTrying without a successful
        // OpenNow) it goes straight on to retrying.
        changed_.wait(g, [&] { return stop_ || lost_ || !stream_; });
        if (stop_)
            return;
        if (stream_) {
            // Closed here, never on the stream's own thread, which told us.
            std::shared_ptr<iServerStream> gone;
            gone.swap(stream_);
            const std::string why = lostWhy_;
            // The lock is dropped while the stream is destroyed and the callback runs, so that
            // either may call this object's locked methods.
            g.unlock();
            gone.reset();
            source_.Stopped();
            onChange_(false, why);
            g.lock();
        }
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
        while (!stop_) {
            // True only when stop_ was set; a timeout means it is time for the next try.
            if (changed_.wait_for(g, wait, [&] { return stop_; }))
                return;
            g.unlock();
            tServerOpenError error;
            std::unique_ptr<iServerStream> opened = opener_(source_, options_, error);
            g.lock();
            if (opened) {
                stream_ = std::move(opened);
                lost_ = false;
                const std::string name = stream_->ServerName();
                g.unlock();
                onChange_(true, name);
                g.lock();
                break;
            }
            // Waits run 100, 200, 400, 800 ms, then 1000 ms for every later try.
            wait = std::min(wait * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLastRetry));
        }
    }
}

void tServerConnection::Wake()
{
    std::shared_ptr<iServerStream> stream;
    {
        std::lock_guard<std::mutex> g(lock_);
        stream = stream_;
    }
    if (stream)
        stream->Wake();
}

bool tServerConnection::Up() const
{
    std::lock_guard<std::mutex> g(lock_);
    // A stream reported lost but not yet closed by Run already counts as down.
    return stream_ != nullptr && !lost_;
}

tServerStreamStats tServerConnection::Stats() const
{
    std::shared_ptr<iServerStream> stream;
    {
        std::lock_guard<std::mutex> g(lock_);
        stream = stream_;
    }
    return stream ? stream->Stats() : tServerStreamStats{};
}

std::string tServerConnection::ServerName() const
{
    std::lock_guard<std::mutex> g(lock_);
    return stream_ ? stream_->ServerName() : std::string();
}

} // namespace midisys
