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
#include <cstring>
#include <mutex>

namespace midisys {

namespace {

constexpr const char* kClientName = "melodeck";
constexpr const char* kPortName = "out";

// libjack reports a missing server (and more) on stderr unless told otherwise.
void Quiet(const char*) {}

class tJackClient {
public:
    ~tJackClient()
    {
        if (client_)
            jack_client_close(client_);
    }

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
    jack_client_t* Client() const { return client_; }

    // Registers melodeck:out and starts processing, once.
    bool EnsurePort()
    {
        std::lock_guard<std::mutex> g(portLock_);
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

    std::string PortName() const
    {
        jack_port_t* port = port_.load();
        // A client whose server went away may answer no name.
        const char* name = port ? jack_port_name(port) : nullptr;
        return name ? name : std::string();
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
    static void OnShutdown(void* arg) { static_cast<tJackClient*>(arg)->alive_.store(false); }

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

    jack_client_t* client_ = nullptr;
    std::atomic<bool> alive_{true};
    std::atomic<jack_port_t*> port_{nullptr};
    std::mutex portLock_;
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
std::shared_ptr<tJackClient> SharedClient()
{
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        jack_set_error_function(&Quiet);
        jack_set_info_function(&Quiet);
    });
    std::lock_guard<std::mutex> g(clientLock);
    if (sharedClient && sharedClient->Alive())
        return sharedClient;
    sharedClient.reset();
    const auto now = std::chrono::steady_clock::now();
    if (failedBefore && now - lastFailure < kRetryAfter)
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

class tJackSink : public iMidiSink {
public:
    tJackSink(std::shared_ptr<tJackClient> client, std::string destination)
        : client_(std::move(client)), destination_(std::move(destination))
    {
    }
    ~tJackSink() override
    {
        // The next device chosen must not find this one still fed.
        if (!destination_.empty() && client_->Alive())
            jack_disconnect(client_->Client(), client_->PortName().c_str(), destination_.c_str());
    }
    bool Send(uint32_t message, int64_t) override { return client_->Send(message); }
    // JACK MIDI has no volume of its own.
    bool SetVolume(uint32_t, int64_t) override { return false; }

private:
    std::shared_ptr<tJackClient> client_;
    std::string destination_;
};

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
        const int r = jack_connect(client->Client(), client->PortName().c_str(), name_.c_str());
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
    const char** ports = jack_get_ports(client->Client(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
    if (!ports)
        return devices;
    const std::string own = std::string(jack_get_client_name(client->Client())) + ":";
    for (const char** p = ports; *p; ++p) {
        if (std::strncmp(*p, own.c_str(), own.size()) != 0)
            devices.push_back(std::make_shared<tJackDestinationDevice>(*p));
    }
    jack_free(ports);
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
