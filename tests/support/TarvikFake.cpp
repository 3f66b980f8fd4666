/*
 * A fake Tarvik backend for tests. The TarvikFake constructor installs a backend factory in
 * CTarvik, and every backend it makes shares one State. Test-side setters write the script under
 * State's lock: serials, forced results, read and write queues. Each backend call takes the same
 * lock, logs itself with a relative tick, and answers from that script. The destructor puts the
 * previous factory back.
 */
#include "TarvikFake.h"

#include "link/Tarvik.h"
#include "sys/Clock.h"

#include <algorithm>
#include <cstring>
#include <sstream>

struct TarvikFake::State {
    // This one mutex guards every field, because backends on worker threads and the test thread
    // touch State at the same time.
    mutable std::mutex lock;
    // Log times are taken relative to this value, which is read when State is made, so a fake
    // clock must be installed before it.
    uint32_t origin = sys::TickCount();
    std::vector<std::string> serials;
    std::set<uint32_t> failingSerials;
    // This holds the result forced by SetResult, looked up by bare method name. A method absent
    // from the map answers kOk.
    std::map<std::string, uint8_t> results;
    uint16_t maxReceive = 10240;
    std::deque<ReadStep> reads;
    std::deque<WriteStep> writes;
    // Each entry pairs the tick offset with the text "Method(args)", kept in call order.
    std::vector<std::pair<uint32_t, std::string>> calls;
    std::vector<uint8_t> written;
    bool connected = false;

    // Records a call and returns the scripted result of its method.
    uint8_t Log(const std::string& method, const std::string& arguments = "")
    {
        calls.emplace_back(sys::TickCount() - origin, method + "(" + arguments + ")");
        auto it = results.find(method);
        return it == results.end() ? tarvik::kOk : it->second;
    }
};

namespace {

// This joins the values with commas. The unary + prints a uint8_t as a number rather than a
// character, so Args(3, uint8_t(7)) gives "3,7".
template <typename... T> std::string Args(T... values)
{
    std::ostringstream out;
    const char* separator = "";
    ((out << separator << +values, separator = ","), ...);
    return out.str();
}

class tFakeTarvikBackend : public tarvik::iTarvikBackend {
public:
    explicit tFakeTarvikBackend(std::shared_ptr<TarvikFake::State> state) : s_(std::move(state)) {}

    uint32_t GetConnectedTarvikDeviceNum() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->Log("GetConnectedTarvikDeviceNum");
        return static_cast<uint32_t>(s_->serials.size());
    }
    uint8_t GetTarvikSerialNumber(uint32_t index, char* buffer) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        uint8_t result = s_->Log("GetTarvikSerialNumber", Args(index));
        // A missing or failing index reports kNoDevice unless another error was scripted, and the
        // buffer is left untouched.
        if (index >= s_->serials.size() || s_->failingSerials.count(index))
            return result == tarvik::kOk ? tarvik::kNoDevice : result;
        if (result == tarvik::kOk) {
            const std::string& serial = s_->serials[index];
            // The copy is cut to kSerialNumberSize - 1 bytes so the terminator always fits.
            const size_t n = std::min(serial.size(), tarvik::kSerialNumberSize - 1);
            std::memcpy(buffer, serial.data(), n);
            buffer[n] = '\0';
        }
        return result;
    }
    uint8_t Connect(uint32_t index) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        uint8_t result = s_->Log("Connect", Args(index));
        // Even a scripted success fails for an index past the known serials.
        if (result == tarvik::kOk && index >= s_->serials.size())
            result = tarvik::kNoDevice;
        // connected reflects only the outcome of the latest Connect.
        s_->connected = result == tarvik::kOk;
        return result;
    }
    int Connected() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->Log("Connected");
        return s_->connected ? 1 : 0;
    }
    uint8_t Disconnect() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        // connected is cleared before logging, so a scripted Disconnect error still leaves the
        // fake disconnected.
        s_->connected = false;
        return s_->Log("Disconnect");
    }
    uint8_t SetUARTConfig(const tarvik::UartConfigBytes& b) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        // The rate is read little-endian from bytes 0 to 3, so 00 C2 01 00 gives 115200. b[3] is
        // widened before the shift by 24 so the arithmetic stays unsigned.
        const uint32_t rate = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
        return s_->Log("SetUARTConfig", Args(rate, b[4], b[5], b[6], b[7]));
    }
    void SetUARTTimeouts(uint32_t readTimeout, uint32_t writeTimeout) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->Log("SetUARTTimeouts", Args(readTimeout, writeTimeout));
    }
    uint8_t EnableUART() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        return s_->Log("EnableUART");
    }
    uint8_t UARTRead(uint8_t* buffer, uint32_t count, uint16_t* received) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->Log("UARTRead", Args(count));
        // With no queued step, the read times out with nothing received, whatever SetResult holds
        // for UARTRead.
        if (s_->reads.empty()) {
            *received = 0;
            return tarvik::kTimeout;
        }
        TarvikFake::ReadStep step = std::move(s_->reads.front());
        s_->reads.pop_front();
        std::copy_n(step.bytes.begin(), std::min<size_t>(step.bytes.size(), count), buffer);
        *received = static_cast<uint16_t>(step.received < 0 ? step.bytes.size() : step.received);
        return step.result;
    }
    uint8_t UARTWrite(const uint8_t* data, uint32_t count, uint32_t* written) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->Log("UARTWrite", Args(count));
        TarvikFake::WriteStep step;
        // With an empty queue the default step applies: result 0 and written -1, which means the
        // full count was written.
        if (!s_->writes.empty()) {
            step = s_->writes.front();
            s_->writes.pop_front();
        }
        *written = step.written < 0 ? count : static_cast<uint32_t>(step.written);
        // Only min(*written, count) bytes are recorded, so a step claiming more than was asked
        // records just count bytes.
        s_->written.insert(s_->written.end(), data, data + std::min(*written, count));
        return step.result;
    }
    uint16_t GetMaxReceiveBufferLength() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        s_->Log("GetMaxReceiveBufferLength");
        return s_->maxReceive;
    }
    uint8_t PurgeFIFO(uint8_t a, uint8_t b) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        return s_->Log("PurgeFIFO", Args(a, b));
    }
    uint8_t FlushBuffers() override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        return s_->Log("FlushBuffers");
    }
    uint8_t SetGPIOValues(uint8_t values, uint8_t mask) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        return s_->Log("SetGPIOValues", Args(values, mask));
    }
    uint8_t SetPinConfig(const tarvik::PinConfigBytes& b) override
    {
        std::lock_guard<std::mutex> g(s_->lock);
        return s_->Log("SetPinConfig", Args(b[0], b[1], b[2], b[3]));
    }

private:
    std::shared_ptr<TarvikFake::State> s_;
};

} // namespace

TarvikFake::TarvikFake() : state_(std::make_shared<State>())
{
    std::shared_ptr<State> state = state_;
    // The lambda holds its own shared_ptr, so backends it makes keep State alive even after the
    // fake is gone. The factory it replaces is kept for the destructor.
    previous_ = CTarvik::SetBackendFactory([state] { return std::make_unique<tFakeTarvikBackend>(state); });
}

TarvikFake::~TarvikFake()
{
    // Backends that still exist keep working on State, but new CTarvik objects go back to the
    // previous factory.
    CTarvik::SetBackendFactory(std::move(previous_));
}

void TarvikFake::SetSerials(std::vector<std::string> serials)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->serials = std::move(serials);
}

void TarvikFake::FailSerialNumber(uint32_t index)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->failingSerials.insert(index);
}

void TarvikFake::SetResult(const std::string& method, uint8_t result)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->results[method] = result;
}

void TarvikFake::SetMaxReceiveBufferLength(uint16_t length)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->maxReceive = length;
}

void TarvikFake::QueueRead(ReadStep step)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->reads.push_back(std::move(step));
}

void TarvikFake::QueueWrite(WriteStep step)
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->writes.push_back(step);
}

std::vector<std::string> TarvikFake::Calls() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    std::vector<std::string> out;
    for (const auto& call : state_->calls)
        out.push_back(call.second);
    return out;
}

std::vector<std::string> TarvikFake::TimedCalls() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    std::vector<std::string> out;
    for (const auto& call : state_->calls)
        out.push_back(std::to_string(call.first) + " " + call.second);
    return out;
}

void TarvikFake::ClearCalls()
{
    std::lock_guard<std::mutex> g(state_->lock);
    state_->calls.clear();
}

std::vector<uint8_t> TarvikFake::Written() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    // This returns a copy taken under the lock, so the caller can read it while writes go on.
    return state_->written;
}

bool TarvikFake::IsConnected() const
{
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->connected;
}
