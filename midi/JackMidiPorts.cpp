#include "midi/JackMidiPorts.h"

#include "midi/JackEventRing.h"
#include "midi/RtMidiPorts.h"
#include "sys/Text.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace midisys {

namespace {

constexpr const char* kClientName = "melodeck";
constexpr const char* kPortName = "out";

// libjack reports a missing server (and more) on stderr unless told otherwise.
void Quiet(const char*) {}

// Wakes the keeper (below): a client's server went away.
void ServerWentAway();

class tJackClient {
public:
    ~tJackClient() { Close(); }

    bool Open()
    {
        jack_status_t status;
        client_ = jack_client_open(kClientName, JackNoStartServer, &status);
        if (!client_)
            return false;
        jack_on_shutdown(client_, &tJackClient::OnShutdown, this);
        jack_set_process_callback(client_, &tJackClient::OnProcess, this);
        return true;
    }

    bool Alive() const { return alive_.load(); }

    // Ends the client; no JACK call reaches it afterwards. A client whose
    // server died must be closed before the next one opens: while one stays
    // open, libjack keeps the dead server's shared memory for every client of
    // the process, and the new one finds neither ports nor connections.
    void Close()
    {
        std::lock_guard<std::mutex> g(lock_);
        alive_.store(false);
        if (client_)
            jack_client_close(client_); // stops the process thread first
        client_ = nullptr;
        port_.store(nullptr);
    }

    // Registers melodeck:out and starts processing, once.
    bool EnsurePort()
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!client_ || !Alive())
            return false;
        if (port_.load())
            return true;
        jack_port_t* port =
            jack_port_register(client_, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port)
            return false;
        port_.store(port);
        if (jack_activate(client_) == 0)
            return true;
        port_.store(nullptr);
        jack_port_unregister(client_, port);
        return false;
    }

    // Our port's full name as the server knows it: the client may have been
    // given another name than "melodeck".
    std::string PortName() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return PortNameLocked();
    }

    // jack_connect's answer; -1 when the client or its port is gone.
    int Connect(const std::string& destination)
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::string own = PortNameLocked();
        if (own.empty())
            return -1;
        return jack_connect(client_, own.c_str(), destination.c_str());
    }

    void Disconnect(const std::string& destination)
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::string own = PortNameLocked();
        if (!own.empty())
            jack_disconnect(client_, own.c_str(), destination.c_str());
    }

    // The server's MIDI inputs of other clients.
    std::vector<std::string> OthersMidiInputs()
    {
        std::vector<std::string> names;
        std::lock_guard<std::mutex> g(lock_);
        if (!client_ || !Alive())
            return names;
        const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        if (!ports)
            return names;
        const std::string own = std::string(jack_get_client_name(client_)) + ":";
        for (const char** p = ports; *p; ++p) {
            if (std::strncmp(*p, own.c_str(), own.size()) != 0)
                names.emplace_back(*p);
        }
        jack_free(ports);
        return names;
    }

    bool Send(uint32_t message)
    {
        tJackEvent e;
        uint8_t bytes[3];
        e.size = static_cast<uint8_t>(ShortMessageBytes(message, bytes));
        if (e.size == 0 || !Alive() || !port_.load())
            return false;
        std::memcpy(e.bytes, bytes, sizeof bytes);
        std::lock_guard<std::mutex> g(sendLock_);
        e.sentUs = jack_get_time();
        return ring_.Push(e);
    }

private:
    static void OnShutdown(void* arg)
    {
        static_cast<tJackClient*>(arg)->alive_.store(false);
        ServerWentAway();
    }

    // Placing is tJackPlacer's (see there). The period is counted back from
    // this callback's own clock reading: the cycle times a server reports are
    // smoothed guesses, at times ahead of the clock.
    static int OnProcess(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<tJackClient*>(arg);
        jack_port_t* port = self->port_.load();
        if (!port)
            return 0;
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        self->placer_.Process(self->ring_, frames, jack_get_time(), jack_get_sample_rate(self->client_),
                              [buffer](uint32_t offset, const tJackEvent& e) {
                                  return jack_midi_event_write(buffer, offset, e.bytes, e.size) == 0;
                              });
        return 0;
    }

    std::string PortNameLocked() const
    {
        jack_port_t* port = port_.load();
        const char* name = client_ && Alive() && port ? jack_port_name(port) : nullptr;
        return name ? name : std::string();
    }

    jack_client_t* client_ = nullptr;
    std::atomic<bool> alive_{true};
    std::atomic<jack_port_t*> port_{nullptr};
    mutable std::mutex lock_; // client_ and the port, against Close

    std::mutex sendLock_;
    tJackEventRing ring_;
    tJackPlacer placer_; // the process callback's own
};

std::mutex clientLock;
std::shared_ptr<tJackClient> sharedClient;
// A failed look costs a few milliseconds, and the device list is read
// several times in a row: no server now means none for a moment.
constexpr auto kRetryAfter = std::chrono::seconds(1);
std::chrono::steady_clock::time_point lastFailure;
bool failedBefore = false;

// The process's client, reopened after its server went; nullptr without one.
// now: the keeper's own tries, on its back-off rather than the look's.
std::shared_ptr<tJackClient> SharedClient(bool tryNow = false)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        jack_set_error_function(&Quiet);
        jack_set_info_function(&Quiet);
    });
    std::lock_guard<std::mutex> g(clientLock);
    if (sharedClient && sharedClient->Alive())
        return sharedClient;
    // Its sinks may still hold it, refusing sends, until the keeper hands
    // them the next one.
    if (sharedClient)
        sharedClient->Close();
    sharedClient.reset();
    const auto now = std::chrono::steady_clock::now();
    if (failedBefore && !tryNow && now - lastFailure < kRetryAfter)
        return nullptr;
    auto client = std::make_shared<tJackClient>();
    if (!client->Open()) {
        failedBefore = true;
        lastFailure = now;
        return nullptr;
    }
    failedBefore = false;
    sharedClient = client;
    return client;
}

class tJackSink;

// Takes the open sinks' port and connections back when their server returns:
// a thread that sleeps until a client's server goes away, says so once on
// stderr, then tries the server again after 0.1 s, doubling up to 2 s, and
// once it answers registers the port again, connects each sink's
// destination (trying again on the same back-off for one not there yet) and
// hands the sinks the new client. Senders never wait for it: until then
// their messages are refused.
class tJackKeeper {
public:
    // Never destroyed: libjack's own threads may call Wake() while the
    // process exits, after static objects are gone.
    static tJackKeeper& Get()
    {
        static tJackKeeper* keeper = new tJackKeeper;
        return *keeper;
    }

    void Add(tJackSink* sink);
    void Remove(tJackSink* sink);
    // From libjack's shutdown callback: takes no lock, for the keeper may be
    // closing that very client (which waits for the callback to return). A
    // wake-up lost in between is caught by the keeper's next look.
    void Wake()
    {
        woken_.store(true);
        wake_.notify_all();
    }

    static constexpr auto kFirstTry = std::chrono::milliseconds(100);
    static constexpr auto kLongestWait = std::chrono::milliseconds(2000);
    // Between looks while all is well (see Wake).
    static constexpr auto kIdleLook = std::chrono::milliseconds(500);

private:
    tJackKeeper() = default;
    void Run();
    // One look: true when every sink is back with its connection.
    bool Restore();

    std::mutex lock_; // the sinks, the thread and its flags; never held across a JACK call by senders
    std::condition_variable wake_;
    std::vector<tJackSink*> sinks_;
    std::thread thread_;
    bool stop_ = false;
    std::atomic<bool> woken_{false};
    bool said_ = false;
};

class tJackSink : public iMidiSink {
public:
    tJackSink(std::shared_ptr<tJackClient> client, std::string destination)
        : client_(std::move(client)), destination_(std::move(destination))
    {
        // Whoever opens it connects it first; with no destination there is
        // nothing to connect.
        tJackKeeper::Get().Add(this);
    }
    ~tJackSink() override
    {
        tJackKeeper::Get().Remove(this);
        // The next device chosen must not find this one still fed.
        if (!destination_.empty())
            Client()->Disconnect(destination_);
    }
    bool Send(uint32_t message, int64_t) override { return Client()->Send(message); }
    // JACK MIDI has no volume of its own.
    bool SetVolume(uint32_t, int64_t) override { return false; }

    std::shared_ptr<tJackClient> Client() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return client_;
    }
    // Keeper only: true when the sink is whole on `client` (its port, and its
    // destination connected).
    bool Restore(const std::shared_ptr<tJackClient>& client)
    {
        if (Client() != client) {
            std::shared_ptr<tJackClient> gone;
            {
                std::lock_guard<std::mutex> g(lock_);
                gone = std::exchange(client_, client);
            }
            connected_ = destination_.empty();
        }
        if (connected_)
            return true;
        // By name again: the destination's client came back as a new one.
        const int r = client->Connect(destination_);
        connected_ = r == 0 || r == EEXIST;
        return connected_;
    }

private:
    mutable std::mutex lock_; // the client pointer only
    std::shared_ptr<tJackClient> client_;
    const std::string destination_;
    bool connected_ = true; // keeper only
};

void tJackKeeper::Add(tJackSink* sink)
{
    std::lock_guard<std::mutex> g(lock_);
    sinks_.push_back(sink);
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // Without it the port is not taken back; sending still works.
        }
    }
}

void tJackKeeper::Remove(tJackSink* sink)
{
    std::lock_guard<std::mutex> g(lock_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

bool tJackKeeper::Restore()
{
    // Under lock_: a sink cannot go while it is restored.
    bool lost = false;
    for (tJackSink* sink : sinks_)
        lost = lost || !sink->Client()->Alive();
    if (lost && !said_) {
        said_ = true;
        std::fprintf(stderr,
                     "melodeck: the JACK server went away; Melodeck's port comes back when it returns\n");
    }
    if (sinks_.empty())
        return true;
    auto client = SharedClient(true);
    if (!client || !client->Alive() || !client->EnsurePort())
        return false;
    bool whole = true;
    for (tJackSink* sink : sinks_)
        whole = sink->Restore(client) && whole;
    if (said_) {
        said_ = false;
        std::fprintf(stderr, "melodeck: the JACK server is back; Melodeck plays through JACK again\n");
    }
    return whole;
}

void tJackKeeper::Run()
{
    std::unique_lock<std::mutex> lock(lock_);
    auto wait = kFirstTry;
    bool whole = true;
    while (!stop_) {
        if (whole) {
            wake_.wait_for(lock, kIdleLook, [&] { return stop_ || woken_.load(); });
            wait = kFirstTry;
        } else {
            wake_.wait_for(lock, wait, [&] { return stop_; });
            wait = std::min<std::chrono::milliseconds>(wait * 2, kLongestWait);
        }
        if (stop_)
            break;
        woken_.store(false);
        whole = Restore();
        if (whole)
            wait = kFirstTry;
    }
}

void ServerWentAway()
{
    tJackKeeper::Get().Wake();
}

class tJackDestinationDevice : public iMidiDevice {
public:
    explicit tJackDestinationDevice(std::string name) : name_(std::move(name)) {}
    // A name that is not well-formed UTF-8 still shows, its stray bytes as '?';
    // connecting goes by the raw bytes.
    std::wstring Name() const override { return text::Shown(name_); }
    std::shared_ptr<iMidiSink> Open() override
    {
        auto client = SharedClient();
        if (!client || !client->EnsurePort())
            return nullptr;
        const int r = client->Connect(name_);
        if (r != 0 && r != EEXIST)
            return nullptr;
        return std::make_shared<tJackSink>(std::move(client), name_);
    }

private:
    std::string name_;
};

} // namespace

bool JackServerRunning()
{
    return SharedClient() != nullptr;
}

std::vector<std::shared_ptr<iMidiDevice>> JackMidiDestinations()
{
    std::vector<std::shared_ptr<iMidiDevice>> devices;
    auto client = SharedClient();
    if (!client)
        return devices;
    for (auto& name : client->OthersMidiInputs())
        devices.push_back(std::make_shared<tJackDestinationDevice>(std::move(name)));
    return devices;
}

std::shared_ptr<iMidiSink> OpenJackOwnPort()
{
    auto client = SharedClient();
    if (!client || !client->EnsurePort())
        return nullptr;
    return std::make_shared<tJackSink>(std::move(client), std::string());
}

std::string JackOwnPortName()
{
    std::lock_guard<std::mutex> g(clientLock);
    return sharedClient && sharedClient->Alive() ? sharedClient->PortName() : std::string();
}

} // namespace midisys
