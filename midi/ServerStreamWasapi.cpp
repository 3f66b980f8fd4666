#include "midi/PlayerThread.h"
#include "midi/RealtimeThread.h"
#include "midi/ServerStream.h"
#include "midi/WasapiClock.h"
#include "midi/WasapiDeviceWatch.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Our stream on Windows' audio engine: event-driven shared mode on the
// default render device. Everything that touches the device runs on the
// stream's own thread, which joins MMCSS's "Pro Audio" task; Wake() and the
// device notifications only set events for it.
//
// What it asks of a Windows 10/11 device: the engine's smallest shared-mode
// period through IAudioClient3 (Windows 10 and later), and two periods queued.
// A driver that offers small periods (Windows' own HD Audio and USB Audio
// class drivers go down to 128 frames, 2.7 ms at 48 kHz) keeps about 5 ms
// queued: a note sounds within a 10 ms buffer, where the system's MIDI synth
// takes 100-150 ms. A driver that allows only the default 10 ms period, or
// an engine whose mix format is not at our rate (the engine then converts,
// at the default period), keeps 20 ms queued, 10-20 ms ahead of what plays.
// Under Wine the period is always 10 ms. Fewer periods queued were tried
// there: Wine then runs its own server's stream dry, and every dry spell adds
// for good to the latency that Wine's clock does not report.
namespace midisys {

namespace {

constexpr REFERENCE_TIME kHundredNsPerSecond = 10000000;
// Waits on the device's event give up after this long: a device that stops
// signalling (a driver hung, Wine's engine gone) is then found out by the
// calls that follow rather than by waiting for ever.
constexpr DWORD kEventLimitMs = 2000;
// At most this many periods are kept queued: one being played, one ready.
constexpr UINT32 kQueuedPeriods = 2;

// CLSID_MMDeviceEnumerator; spelled out so that no GUID library is needed.
constexpr GUID kMMDeviceEnumerator = {
    0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
// The KSDATAFORMAT_SUBTYPE_ GUIDs are a format tag in the base GUID below.
constexpr GUID kSubtypeBase = {0x00000000, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

template <class T> void Release(T*& p)
{
    if (p) {
        p->Release();
        p = nullptr;
    }
}

// How samples are written into the engine's buffer.
enum class tSampleKind : uint8_t { Float32, Int16, Int32 };

struct tLayout {
    tSampleKind kind = tSampleKind::Float32;
    int channels = 2;
    int bytesPerFrame = 8;
};

// The layout of `format`, false when it is none we write (8-bit, 24-bit packed,
// 64-bit float), or it has fewer than one channel.
bool LayoutOf(const WAVEFORMATEX& format, tLayout& layout)
{
    WORD tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE &&
        format.cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) {
        const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format).SubFormat;
        if (sub.Data2 != kSubtypeBase.Data2 || sub.Data3 != kSubtypeBase.Data3 ||
            std::memcmp(sub.Data4, kSubtypeBase.Data4, sizeof sub.Data4) != 0 || sub.Data1 > 0xffff)
            return false;
        tag = static_cast<WORD>(sub.Data1);
    }
    if (format.nChannels < 1 || format.nBlockAlign != format.nChannels * format.wBitsPerSample / 8)
        return false;
    layout.channels = format.nChannels;
    layout.bytesPerFrame = format.nBlockAlign;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32)
        layout.kind = tSampleKind::Float32;
    else if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 16)
        layout.kind = tSampleKind::Int16;
    else if (tag == WAVE_FORMAT_PCM && format.wBitsPerSample == 32)
        layout.kind = tSampleKind::Int32;
    else
        return false;
    return true;
}

std::string HresultText(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(hr));
    return text;
}

class tWasapiStream : public iServerStream {
public:
    tWasapiStream(iAudioSource& source, const tServerStreamOptions& options)
        : source_(source), options_(options)
    {
    }
    ~tWasapiStream() override { Close(); }

    bool Open(tServerOpenError& error);
    void Wake() override;
    tServerStreamStats Stats() const override;
    std::string ServerName() const override { return "Windows audio"; }

private:
    void Run(std::promise<std::string>& opened);
    std::string Setup();
    std::string OpenClient();
    void CloseClient();
    void Teardown();
    void Play();
    bool Start();
    void Fill(UINT32 frames, bool starting);
    void CorkIfQuiet(int64_t now, uint64_t wakesBefore);
    void Cork();
    void Lost(const std::string& why);
    bool Failed(HRESULT hr, const char* what);
    int64_t FramesToUs(int64_t frames) const { return frames * 1000000 / static_cast<int64_t>(rate_); }
    void Close();

    iAudioSource& source_;
    const tServerStreamOptions options_;
    std::thread thread_;
    HANDLE stop_ = nullptr;    // manual: the stream closes
    HANDLE wake_ = nullptr;    // auto: Wake() found the stream stopped
    HANDLE changed_ = nullptr; // auto: the device watch has news
    HANDLE ready_ = nullptr;   // auto: the engine wants a period

    // Wake() counts here before it looks at corked_; the stream thread sets
    // corked_ before it looks at the count again, so a note sent while the
    // stream stops is never left behind a stopped stream.
    std::atomic<uint64_t> wakes_{0};
    std::atomic<bool> corked_{true};
    std::atomic<bool> lost_{false};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> corks_{0};
    std::atomic<int64_t> latencyUs_{0};
    std::atomic<uint64_t> frames_{0};
    std::atomic<int> queuedFrames_{0};

    // On the stream thread.
    IMMDeviceEnumerator* enumerator_ = nullptr;
    IMMDevice* device_ = nullptr;
    IAudioClient* client_ = nullptr;
    IAudioRenderClient* render_ = nullptr;
    IAudioClock* clock_ = nullptr;
    tWasapiDeviceWatch* watch_ = nullptr;
    bool watching_ = false;
    tLayout layout_;
    double rate_ = 48000;
    UINT32 bufferFrames_ = 0;
    UINT32 periodFrames_ = 0;
    UINT32 fillFrames_ = 0;
    UINT64 clockFrequency_ = 0;
    bool running_ = false;
    tWasapiClock timing_{48000, 480};
    int64_t silentSince_ = -1;
    int64_t silenceFromUs_ = 0; // when the latest Fill's first frame plays
    std::vector<float> left_, right_;
};

bool tWasapiStream::Open(tServerOpenError& error)
{
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    changed_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ready_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!stop_ || !wake_ || !changed_ || !ready_) {
        error.why = "cannot create the stream's events";
        return false;
    }
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    thread_ = std::thread([this, &opened] { Run(opened); });
    error.why = result.get();
    if (!error.why.empty()) {
        thread_.join();
        return false;
    }
    return true;
}

void tWasapiStream::Close()
{
    if (thread_.joinable()) {
        SetEvent(stop_);
        thread_.join();
    }
    for (HANDLE* h : {&stop_, &wake_, &changed_, &ready_}) {
        if (*h)
            CloseHandle(*h);
        *h = nullptr;
    }
}

bool tWasapiStream::Failed(HRESULT hr, const char* what)
{
    if (SUCCEEDED(hr))
        return false;
    if (hr == AUDCLNT_E_DEVICE_INVALIDATED)
        Lost("the sound device was removed or disabled");
    else if (hr == AUDCLNT_E_SERVICE_NOT_RUNNING)
        Lost("Windows audio stopped");
    else
        Lost(std::string("Windows audio failed (") + what + ", " + HresultText(hr) + ")");
    return true;
}

void tWasapiStream::Lost(const std::string& why)
{
    if (lost_.exchange(true))
        return;
    corked_ = true;
    if (running_) {
        client_->Stop();
        running_ = false;
    }
    if (options_.onLost)
        options_.onLost(why);
}

std::string tWasapiStream::Setup()
{
    HRESULT hr = CoCreateInstance(kMMDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(&enumerator_));
    if (FAILED(hr))
        return "Windows audio is not available (" + HresultText(hr) + ")";
    hr = enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_);
    if (hr == E_NOTFOUND)
        return "there is no sound device";
    if (FAILED(hr))
        return "Windows audio has no default device (" + HresultText(hr) + ")";
    LPWSTR id = nullptr;
    if (SUCCEEDED(device_->GetId(&id)) && id) {
        watch_->Watch(id);
        CoTaskMemFree(id);
    }
    watching_ = SUCCEEDED(enumerator_->RegisterEndpointNotificationCallback(watch_));
    return OpenClient();
}

// The engine's stream itself. Closed whenever ours stops, and opened again
// by the next Start: Wine keeps a timer thread and its server's stream busy
// for a stopped client (about 1 % of a core between them); Windows' engine
// costs nothing for one, but a few milliseconds more at a start from silence
// are not heard there either.
std::string tWasapiStream::OpenClient()
{
    HRESULT hr =
        device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client_));
    if (FAILED(hr))
        return "cannot open the sound device (" + HresultText(hr) + ")";

    WAVEFORMATEX* mix = nullptr;
    hr = client_->GetMixFormat(&mix);
    if (FAILED(hr) || !mix)
        return "the sound device gives no format (" + HresultText(hr) + ")";
    tLayout mixLayout;
    const bool mixOurs =
        LayoutOf(*mix, mixLayout) && mix->nSamplesPerSec == static_cast<DWORD>(options_.sampleRate);

    // Ours is the engine's own format at our rate: the engine's smallest
    // period, where IAudioClient3 offers it. Otherwise stereo float at our
    // rate, which the engine converts at its default period.
    bool initialized = false;
    periodFrames_ = 0;
    if (mixOurs) {
        IAudioClient3* client3 = nullptr;
        if (SUCCEEDED(client_->QueryInterface(__uuidof(IAudioClient3), reinterpret_cast<void**>(&client3)))) {
            UINT32 defaultPeriod = 0, fundamental = 0, smallest = 0, largest = 0;
            if (SUCCEEDED(client3->GetSharedModeEnginePeriod(mix, &defaultPeriod, &fundamental, &smallest,
                                                             &largest)) &&
                smallest > 0 &&
                SUCCEEDED(client3->InitializeSharedAudioStream(AUDCLNT_STREAMFLAGS_EVENTCALLBACK, smallest,
                                                               mix, nullptr))) {
                initialized = true;
                periodFrames_ = smallest;
            }
            client3->Release();
        }
        if (!initialized) {
            hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0, mix,
                                     nullptr);
            initialized = SUCCEEDED(hr);
        }
        if (initialized) {
            layout_ = mixLayout;
            rate_ = mix->nSamplesPerSec;
        }
    }
    CoTaskMemFree(mix);
    if (!initialized) {
        WAVEFORMATEXTENSIBLE own{};
        own.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        own.Format.nChannels = 2;
        own.Format.nSamplesPerSec = static_cast<DWORD>(options_.sampleRate);
        own.Format.wBitsPerSample = 32;
        own.Format.nBlockAlign = 8;
        own.Format.nAvgBytesPerSec = own.Format.nSamplesPerSec * 8;
        own.Format.cbSize = sizeof own - sizeof own.Format;
        own.Samples.wValidBitsPerSample = 32;
        own.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
        own.SubFormat = kSubtypeBase;
        own.SubFormat.Data1 = WAVE_FORMAT_IEEE_FLOAT;
        // A client whose first Initialize failed cannot be initialized again.
        Release(client_);
        hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                               reinterpret_cast<void**>(&client_));
        if (FAILED(hr))
            return "cannot open the sound device (" + HresultText(hr) + ")";
        hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                     AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                 0, 0, &own.Format, nullptr);
        if (FAILED(hr))
            return "the sound device refused the stream (" + HresultText(hr) + ")";
        layout_ = {tSampleKind::Float32, 2, 8};
        rate_ = options_.sampleRate;
    }

    REFERENCE_TIME period = 0, smallestPeriod = 0;
    if (FAILED(client_->GetBufferSize(&bufferFrames_)) || bufferFrames_ == 0)
        return "the sound device gives no buffer";
    // The engine's default period, unless IAudioClient3 gave us a smaller one.
    if (periodFrames_ == 0 && SUCCEEDED(client_->GetDevicePeriod(&period, &smallestPeriod)) && period > 0)
        periodFrames_ =
            static_cast<UINT32>(period * static_cast<REFERENCE_TIME>(rate_) / kHundredNsPerSecond);
    if (periodFrames_ == 0 || periodFrames_ > bufferFrames_)
        periodFrames_ = bufferFrames_;
    // Two periods queued: the one the engine reads and the next, so that a
    // late wake-up of ours is not heard, and no more, which would only delay
    // every note.
    fillFrames_ = std::min(bufferFrames_, kQueuedPeriods * periodFrames_);
    timing_ = tWasapiClock(rate_, periodFrames_);
    if (FAILED(client_->SetEventHandle(ready_)))
        return "the sound device takes no event";
    if (FAILED(client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render_))))
        return "the sound device gives no render service";
    if (SUCCEEDED(client_->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&clock_))) &&
        FAILED(clock_->GetFrequency(&clockFrequency_)))
        clockFrequency_ = 0;
    left_.assign(bufferFrames_, 0.0f);
    right_.assign(bufferFrames_, 0.0f);
    queuedFrames_ = static_cast<int>(fillFrames_);
    return {};
}

void tWasapiStream::CloseClient()
{
    Release(clock_);
    Release(render_);
    Release(client_);
}

void tWasapiStream::Teardown()
{
    if (running_ && client_)
        client_->Stop();
    running_ = false;
    if (watching_)
        enumerator_->UnregisterEndpointNotificationCallback(watch_);
    watching_ = false;
    CloseClient();
    Release(device_);
    Release(enumerator_);
}

void tWasapiStream::Run(std::promise<std::string>& opened)
{
    tRealtimeThreadScope realtime(tRealtimeRole::Audio);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    tWasapiDeviceWatch watch(changed_);
    watch_ = &watch;
    std::string why = SUCCEEDED(com) ? Setup() : "cannot start COM (" + HresultText(com) + ")";
    const bool ok = why.empty();
    // Stopped until the first note: the client was opened only to know
    // that the device plays.
    if (ok)
        CloseClient();
    opened.set_value(why); // `opened` is gone from here on
    if (ok)
        Play();
    Teardown();
    watch_ = nullptr;
    if (SUCCEEDED(com))
        CoUninitialize();
}

void tWasapiStream::Play()
{
    for (;;) {
        if (!lost_ && !corked_.load() && !running_ && !Start())
            continue;
        HANDLE events[4] = {stop_, changed_, wake_, ready_};
        const DWORD count = running_ ? 4 : 3;
        const DWORD which = WaitForMultipleObjects(count, events, FALSE, running_ ? kEventLimitMs : INFINITE);
        if (which == WAIT_OBJECT_0)
            return;
        if (lost_)
            continue; // told once; waits for the stream to be closed
        if (which == WAIT_OBJECT_0 + 1) {
            Lost(watch_->Why());
            continue;
        }
        if (which == WAIT_OBJECT_0 + 2 || !running_)
            continue;
        // The engine wants a period, or said nothing for too long (a
        // device gone away; the calls below find out).
        const int64_t now = player::NowUs();
        const uint64_t wakesBefore = wakes_.load();
        UINT32 padding = 0;
        if (Failed(client_->GetCurrentPadding(&padding), "padding"))
            continue;
        if (padding < fillFrames_)
            Fill(fillFrames_ - padding, padding == 0);
        if (!lost_)
            CorkIfQuiet(now, wakesBefore);
    }
}

// From stopped: the first periods written before the engine starts, so that
// the note that woke us is in the first thing it plays.
bool tWasapiStream::Start()
{
    if (!client_) {
        const std::string why = OpenClient();
        if (!why.empty()) {
            CloseClient();
            Lost(why);
            return false;
        }
    }
    timing_.Start();
    silentSince_ = -1;
    Fill(fillFrames_, false);
    if (lost_ || Failed(client_->Start(), "start"))
        return false;
    running_ = true;
    return true;
}

void tWasapiStream::Fill(UINT32 frames, bool drained)
{
    const int64_t now = player::NowUs();
    tEngineReading engine;
    engine.drained = drained;
    engine.running = running_;
    UINT64 position = 0, qpc = 0;
    if (running_ && clock_ && clockFrequency_ > 0 && SUCCEEDED(clock_->GetPosition(&position, &qpc)) &&
        qpc > 0 && position > 0) {
        engine.positioned = true;
        engine.playedFrames = static_cast<int64_t>(static_cast<double>(position) * rate_ /
                                                   static_cast<double>(clockFrequency_));
        engine.atUs = static_cast<int64_t>(qpc / 10); // QPC in 100 ns units
    } else if (running_) {
        UINT32 padding = 0;
        if (SUCCEEDED(client_->GetCurrentPadding(&padding)))
            engine.paddingFrames = padding;
    }
    const tWriteTiming timing = timing_.Next(now, engine);
    if (timing.missedFrames > 0) {
        ++underruns_;
        source_.Missed(timing.missedFrames);
    }
    latencyUs_ = timing.playsAtUs - now;
    silenceFromUs_ = timing.playsAtUs;
    source_.PlaysAt(timing.playsAtUs, timing.restart);

    BYTE* data = nullptr;
    frames = std::min<UINT32>(frames, bufferFrames_);
    if (Failed(render_->GetBuffer(frames, &data), "buffer"))
        return;
    const int n = static_cast<int>(frames);
    source_.Render(n, left_.data(), right_.data());
    const int channels = layout_.channels;
    for (int i = 0; i < n; ++i) {
        const float l = left_[static_cast<size_t>(i)];
        const float r =
            channels > 1 ? right_[static_cast<size_t>(i)] : 0.5f * (l + right_[static_cast<size_t>(i)]);
        BYTE* frame = data + static_cast<size_t>(i) * static_cast<size_t>(layout_.bytesPerFrame);
        for (int c = 0; c < channels; ++c) {
            // Our two channels go to the front pair; any others stay silent.
            const float v = c == 0 ? (channels > 1 ? l : r) : c == 1 ? r : 0.0f;
            const float clamped = std::clamp(v, -1.0f, 1.0f);
            switch (layout_.kind) {
            case tSampleKind::Float32:
                std::memcpy(frame + c * 4, &v, 4);
                break;
            case tSampleKind::Int16: {
                const auto s = static_cast<int16_t>(clamped * 32767.0f);
                std::memcpy(frame + c * 2, &s, 2);
                break;
            }
            case tSampleKind::Int32: {
                const auto s = static_cast<int32_t>(static_cast<double>(clamped) * 2147483647.0);
                std::memcpy(frame + c * 4, &s, 4);
                break;
            }
            }
        }
    }
    if (Failed(render_->ReleaseBuffer(frames, 0), "release"))
        return;
    timing_.Wrote(n);
    frames_ += static_cast<uint64_t>(n);
}

void tWasapiStream::CorkIfQuiet(int64_t now, uint64_t wakesBefore)
{
    if (!source_.Silent()) {
        silentSince_ = -1;
        return;
    }
    // Silence from when it starts to play, not from when it was written:
    // a stop discards what the engine still holds, and the last sound with it.
    // A period more for what the device holds past its reported position.
    if (silentSince_ < 0)
        silentSince_ = silenceFromUs_ + FramesToUs(periodFrames_);
    if (now - silentSince_ < options_.corkAfterUs)
        return;
    corked_ = true;
    if (wakes_.load() != wakesBefore) {
        // Something was sent meanwhile: it may not have sounded yet.
        corked_ = false;
        silentSince_ = -1;
        return;
    }
    Cork();
}

// Stopped and closed: the engine no longer mixes us, and the device may
// sleep. The next Start opens a client that begins at position 0.
void tWasapiStream::Cork()
{
    silentSince_ = -1;
    ++corks_;
    running_ = false;
    if (Failed(client_->Stop(), "stop"))
        return;
    CloseClient();
    source_.Stopped();
}

void tWasapiStream::Wake()
{
    ++wakes_;
    if (lost_.load())
        return;
    bool expected = true;
    if (corked_.compare_exchange_strong(expected, false))
        SetEvent(wake_);
}

tServerStreamStats tWasapiStream::Stats() const
{
    return {underruns_.load(), corks_.load(),  corked_.load(),
            latencyUs_.load(), frames_.load(), queuedFrames_.load()};
}

} // namespace

std::unique_ptr<iServerStream> OpenWasapiStream(iAudioSource& source, const tServerStreamOptions& options,
                                                tServerOpenError& error)
{
    auto stream = std::make_unique<tWasapiStream>(source, options);
    if (!stream->Open(error))
        return nullptr;
    return stream;
}

} // namespace midisys
