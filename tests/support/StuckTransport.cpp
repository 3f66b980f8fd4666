/*
 * tTransportGate keeps a shut flag and a count of blocked Close calls under one mutex and
 * condition variable. Transports from StuckOnClose call Pass at the start of Close, and Pass
 * blocks there while the gate is shut. A test calls Shut before the Close it wants held, waits
 * with WaitUntilStuck, and later calls Open to release it. tGateClock reads the same gate so that
 * the chosen thread's virtual sleeps start only once a Close is really stuck.
 */
#include "support/StuckTransport.h"

#include <chrono>
#include <utility>

void tTransportGate::Shut()
{
    std::lock_guard<std::mutex> g(lock_);
    shut_ = true;
}

void tTransportGate::Open()
{
    std::lock_guard<std::mutex> g(lock_);
    shut_ = false;
    // Pass callers sleep on this condition variable, so without the notify they would never
    // re-check shut_ and would stay blocked.
    changed_.notify_all();
}

bool tTransportGate::WaitUntilStuck(int timeoutMs)
{
    std::unique_lock<std::mutex> g(lock_);
    // The predicate is true at once if a Close is already waiting, and it ignores spurious
    // wake-ups. It returns false only when the timeout elapses in real time.
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), [this] { return waiting_ > 0; });
}

bool tTransportGate::IsStuck()
{
    std::lock_guard<std::mutex> g(lock_);
    return waiting_ > 0;
}

void tTransportGate::Pass()
{
    std::unique_lock<std::mutex> g(lock_);
    ++waiting_;
    // This wakes WaitUntilStuck before blocking, so a watcher sees waiting_ > 0 while this Close
    // is still held.
    changed_.notify_all();
    changed_.wait(g, [this] { return !shut_; });
    --waiting_;
}

namespace {

class tStuckOnClose : public iCommunicationObject {
public:
    tStuckOnClose(std::unique_ptr<iCommunicationObject> inner, std::shared_ptr<tTransportGate> gate)
        : inner_(std::move(inner)), gate_(std::move(gate))
    {
    }

    void Open(uint32_t port, tStatus& status) override { inner_->Open(port, status); }
    void Close(tStatus& status) override
    {
        // The gate comes before the inner Close, so a shut gate holds the call before the driver
        // is touched. Every other method forwards directly.
        gate_->Pass();
        inner_->Close(status);
    }
    void Write(const uint8_t* data, uint32_t count, uint32_t* written, tStatus& status) override
    {
        inner_->Write(data, count, written, status);
    }
    void Read(uint8_t* data, uint32_t count, uint16_t* received, tStatus& status) override
    {
        inner_->Read(data, count, received, status);
    }
    void Purge(tStatus& status) override { inner_->Purge(status); }
    void SetTimeouts(uint32_t readTimeout, uint32_t writeTimeout, tStatus& status) override
    {
        inner_->SetTimeouts(readTimeout, writeTimeout, status);
    }
    void SetLineConfig(_UART_CONFIG config, tStatus& status) override
    {
        inner_->SetLineConfig(config, status);
    }
    void ResetDevice(tStatus& status) override { inner_->ResetDevice(status); }
    int IsOpen(tStatus& status) override { return inner_->IsOpen(status); }
    void EnumerateDevices(std::vector<std::wstring>& names, tStatus& status) override
    {
        inner_->EnumerateDevices(names, status);
    }
    uint16_t GetMaxBufferLength() override { return inner_->GetMaxBufferLength(); }

private:
    std::unique_ptr<iCommunicationObject> inner_;
    std::shared_ptr<tTransportGate> gate_;
};

std::unique_ptr<iCommunicationObject> Wrap(std::unique_ptr<iCommunicationObject> inner,
                                           const std::shared_ptr<tTransportGate>& gate)
{
    // A factory that made nothing still yields nullptr rather than a wrapper around nothing.
    if (!inner)
        return nullptr;
    return std::make_unique<tStuckOnClose>(std::move(inner), gate);
}

} // namespace

tTransportFactory StuckOnClose(tTransportFactory inner, std::shared_ptr<tTransportGate> gate,
                               std::shared_ptr<void> keepAlive)
{
    tTransportFactory f;
    // The lambdas hold gate and keepAlive by value, so every copy of the factory shares ownership
    // of both. A missing inner maker becomes nullptr through Wrap.
    f.makeAdapter = [make = inner.makeAdapter, gate, keepAlive] {
        return Wrap(make ? make() : nullptr, gate);
    };
    f.makeSerialPort = [make = inner.makeSerialPort, gate, keepAlive](const std::wstring& name) {
        return Wrap(make ? make(name) : nullptr, gate);
    };
    return f;
}

void tGateClock::Sleep(uint32_t ms)
{
    // waiting_ starts as a default thread id, which matches no running thread, so before
    // SetWaitingThread every sleep takes the other path.
    const bool waiting = std::this_thread::get_id() == waiting_.load();
    // The result is ignored: after the bounded real wait, which is 10 s by default, the sleep goes
    // ahead even if nothing got stuck.
    if (waiting && !gate_->IsStuck())
        gate_->WaitUntilStuck();
    if (!waiting && othersStill_.load()) {
        // A real moment instead, so a thread that loops on its sleeps does
        // not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    // This path moves virtual time: it is taken by the waiting thread, and by any thread before
    // OnlyTheWaitingThreadMovesTime.
    FakeClock::Sleep(ms);
}
