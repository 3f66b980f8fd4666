#include "midi/PlayerThread.h"
#include "midi/RealtimeThread.h"
#include "midi/ServerStream.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

// Our stream on PulseAudio's asynchronous API, which PipeWire's PulseAudio
// service serves as well. The server asks for audio on the threaded
// mainloop's thread, which is the audio thread: it renders there, with the
// mainloop's lock held as every callback is.
namespace midisys {

namespace {

// An underrun grows the buffer by this much, as far as the options allow.
constexpr int kGrowFrames = 64;
constexpr int64_t kStartingUs = 500000;
constexpr size_t kFrameBytes = 2 * sizeof(float);
constexpr int kRenderChunk = 1024;
// How often the server's timing is asked for while playing: what the
// library's automatic updates do, but never while corked.
constexpr int64_t kTimingEveryUs = 100000;
// A server that takes the connection but never answers must not hold up the
// synth: after this long it is taken as no server, and the synth falls back.
constexpr pa_usec_t kOpenLimitUs = 2000000;

class tPulseStream : public iServerStream {
public:
    tPulseStream(iAudioSource& source, const tServerStreamOptions& options)
        : source_(source), options_(options)
    {
    }
    ~tPulseStream() override { Close(); }

    bool Open(tServerOpenError& error);
    void Wake() override;
    tServerStreamStats Stats() const override;
    std::string ServerName() const override { return "PulseAudio"; }

private:
    static void OnContextState(pa_context* c, void* data);
    static void OnStreamState(pa_stream* s, void* data);
    static void OnWrite(pa_stream* s, size_t bytes, void* data);
    static void OnUnderflow(pa_stream* s, void* data);
    static void OnRestarted(pa_stream* s, void* data);
    static void OnTiming(pa_stream* s, int success, void* data);
    static void OnLoopStart(pa_threaded_mainloop* loop, void* data);
    static void OnOpenLimit(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* data);
    void Write(size_t bytes);
    void CorkIfQuiet(int64_t now, uint64_t wakesBefore);
    void Close();
    bool WaitLocked(std::string& why, bool stream);
    pa_buffer_attr BufferAttr() const;
    void Restart();

    iAudioSource& source_;
    const tServerStreamOptions options_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;

    // Wake() counts here before it looks at corked_; the audio thread sets
    // corked_ before it looks at the count again, so a note sent while the
    // stream corks is never left behind a corked stream.
    std::atomic<uint64_t> wakes_{0};
    std::atomic<bool> corked_{false};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<uint64_t> corks_{0};
    std::atomic<int64_t> latencyUs_{0};
    std::atomic<uint64_t> frames_{0};
    std::atomic<int> bufferFrames_{0};

    // With the mainloop's lock held.
    bool openTooLong_ = false;
    bool opened_ = false;
    std::atomic<bool> lost_{false};
    void Lost(const std::string& why);
    // The frames' times start anew: told to the source with every request
    // until the server's timing has been fetched since, so that the clock
    // is set from what the server says now, not from before the break.
    bool restart_ = true;
    bool timingFresh_ = false;
    int64_t restartedUs_ = 0;
    int64_t silentSince_ = -1;
    int64_t lastTimingUs_ = 0;
    std::vector<float> left_, right_;
};

void tPulseStream::OnContextState(pa_context* c, void* data)
{
    auto* self = static_cast<tPulseStream*>(data);
    pa_threaded_mainloop_signal(self->loop_, 0);
    if (self->opened_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(c)))
        self->Lost(std::string("the PulseAudio server went away (") + pa_strerror(pa_context_errno(c)) + ")");
}

void tPulseStream::OnStreamState(pa_stream* s, void* data)
{
    auto* self = static_cast<tPulseStream*>(data);
    pa_threaded_mainloop_signal(self->loop_, 0);
    // Killed (pactl, a mixer) or its sink gone with nowhere to move.
    if (self->opened_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
        self->Lost("the PulseAudio stream was ended");
}

void tPulseStream::Lost(const std::string& why)
{
    if (lost_.exchange(true))
        return;
    corked_ = true;
    if (options_.onLost)
        options_.onLost(why);
}

void tPulseStream::OnWrite(pa_stream*, size_t bytes, void* data)
{
    static_cast<tPulseStream*>(data)->Write(bytes);
}

// The server played silence where our frames came too late (and drops them
// when they come): more buffer, one step at a time, so that a loaded machine
// is not heard, while touch to sound stays within what the options allow.
void tPulseStream::OnUnderflow(pa_stream*, void* data)
{
    auto* self = static_cast<tPulseStream*>(data);
    if (self->corked_.load())
        return;
    ++self->underruns_;
    // A sink that has just started (a null sink catching up with its clock,
    // say) can run dry once or twice; that says nothing about this machine,
    // and a bigger buffer would stay for good.
    if (player::NowUs() - self->restartedUs_ < kStartingUs)
        return;
    const int grown = std::min(self->bufferFrames_.load() + kGrowFrames, self->options_.maxBufferFrames);
    if (grown <= self->bufferFrames_.load())
        return;
    self->bufferFrames_ = grown;
    const pa_buffer_attr attr = self->BufferAttr();
    if (pa_operation* op = pa_stream_set_buffer_attr(self->stream_, &attr, nullptr, nullptr))
        pa_operation_unref(op);
}

// Moved to another sink, or its sink suspended and resumed: the frames'
// times start anew.
void tPulseStream::OnRestarted(pa_stream*, void* data)
{
    static_cast<tPulseStream*>(data)->Restart();
}

void tPulseStream::OnTiming(pa_stream*, int success, void* data)
{
    if (success)
        static_cast<tPulseStream*>(data)->timingFresh_ = true;
}

void tPulseStream::Restart()
{
    restartedUs_ = player::NowUs();
    restart_ = true;
    timingFresh_ = false;
    if (pa_operation* op = pa_stream_update_timing_info(stream_, &OnTiming, this))
        pa_operation_unref(op);
}

pa_buffer_attr tPulseStream::BufferAttr() const
{
    // The whole latency, buffer and server together, is what we ask for
    // (ADJUST_LATENCY); the rest the server chooses. No prebuffering: after
    // an underrun the server's clock runs on and what comes late is
    // dropped, so that frame N always plays at the same time, as on a card.
    // A stream paused until its buffer fills again would move every frame
    // after the gap.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(static_cast<size_t>(bufferFrames_.load()) * kFrameBytes);
    attr.prebuf = 0;
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    return attr;
}

void tPulseStream::OnOpenLimit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data)
{
    auto* self = static_cast<tPulseStream*>(data);
    self->openTooLong_ = true;
    pa_threaded_mainloop_signal(self->loop_, 0);
}

// On the mainloop's thread without its lock: asking RTKit can take a
// while, and nothing else may wait on the server meanwhile.
void tPulseStream::OnLoopStart(pa_threaded_mainloop*, void*)
{
    RequestThreadRealtime(tRealtimeRole::Audio);
}

bool tPulseStream::WaitLocked(std::string& why, bool stream)
{
    for (;;) {
        if (openTooLong_) {
            why = "the sound server took the connection but did not answer within 2 s";
            return false;
        }
        if (stream) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state))
                break;
        } else {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY)
                return true;
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    why = pa_strerror(pa_context_errno(context_));
    return false;
}

bool tPulseStream::Open(tServerOpenError& error)
{
    std::string& why = error.why;
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) {
        why = "cannot create a mainloop";
        return false;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    context_ = pa_context_new(api, options_.name.c_str());
    if (!context_) {
        why = "cannot create a context";
        return false;
    }
    pa_context_set_state_callback(context_, &OnContextState, this);
    // Never start a server of our own: where none runs, the synth falls back.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        why = pa_strerror(pa_context_errno(context_));
        return false;
    }
    pa_threaded_mainloop_lock(loop_);
    struct timeval limit {};
    pa_gettimeofday(&limit);
    pa_timeval_add(&limit, kOpenLimitUs);
    pa_time_event* openLimit = api->time_new(api, &limit, &OnOpenLimit, this);
    bool ok = pa_threaded_mainloop_start(loop_) == 0 && WaitLocked(why, false);
    if (ok) {
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(options_.sampleRate), 2};
        stream_ = pa_stream_new(context_, "Embedded synth", &format, nullptr);
        ok = stream_ != nullptr;
    }
    if (ok) {
        pa_stream_set_state_callback(stream_, &OnStreamState, this);
        pa_stream_set_write_callback(stream_, &OnWrite, this);
        pa_stream_set_underflow_callback(stream_, &OnUnderflow, this);
        pa_stream_set_moved_callback(stream_, &OnRestarted, this);
        pa_stream_set_suspended_callback(stream_, &OnRestarted, this);
        bufferFrames_ = std::max(1, options_.bufferFrames);
        const pa_buffer_attr attr = BufferAttr();
        // Corked until the first note: a synth that has played nothing has
        // no reason to keep the server awake. Timing updates are asked for
        // while the stream plays (see Write), not by the library's timer,
        // which would go on while corked.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                          PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED);
        corked_ = true;
        ok = pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0 &&
             WaitLocked(why, true);
    }
    error.noAnswer = !ok && openTooLong_;
    if (openLimit)
        api->time_free(openLimit);
    opened_ = ok;
    if (ok)
        pa_threaded_mainloop_once_unlocked(loop_, &OnLoopStart, this);
    else if (why.empty())
        why = pa_strerror(pa_context_errno(context_));
    pa_threaded_mainloop_unlock(loop_);
    return ok;
}

void tPulseStream::Close()
{
    if (!loop_)
        return;
    pa_threaded_mainloop_lock(loop_);
    opened_ = false; // what follows is our own doing, not a loss
    if (stream_) {
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
}

void tPulseStream::Write(size_t bytes)
{
    const int64_t now = player::NowUs();
    // The frame written next plays after everything the server holds ahead
    // of it: what it buffered for us and its own latency, interpolated
    // between its timing updates.
    pa_usec_t latency = 0;
    int negative = 0;
    int64_t ahead = 0;
    if (pa_stream_get_latency(stream_, &latency, &negative) == 0)
        ahead = negative ? -static_cast<int64_t>(latency) : static_cast<int64_t>(latency);
    else
        ahead = static_cast<int64_t>(
            pa_bytes_to_usec(pa_stream_writable_size(stream_), pa_stream_get_sample_spec(stream_)));
    latencyUs_ = ahead;
    if (now - lastTimingUs_ >= kTimingEveryUs) {
        lastTimingUs_ = now;
        if (pa_operation* op = pa_stream_update_timing_info(stream_, &OnTiming, this))
            pa_operation_unref(op);
    }
    source_.PlaysAt(now + ahead, restart_);
    if (timingFresh_)
        restart_ = false;

    const uint64_t wakesBefore = wakes_.load();
    size_t frames = bytes / kFrameBytes;
    while (frames > 0) {
        void* buffer = nullptr;
        size_t room = frames * kFrameBytes;
        if (pa_stream_begin_write(stream_, &buffer, &room) < 0 || !buffer)
            return;
        const int n = static_cast<int>(std::min<size_t>({frames, room / kFrameBytes, size_t{kRenderChunk}}));
        left_.resize(static_cast<size_t>(n));
        right_.resize(static_cast<size_t>(n));
        source_.Render(n, left_.data(), right_.data());
        auto* out = static_cast<float*>(buffer);
        for (int i = 0; i < n; ++i) {
            out[2 * i] = left_[static_cast<size_t>(i)];
            out[2 * i + 1] = right_[static_cast<size_t>(i)];
        }
        if (pa_stream_write(stream_, buffer, static_cast<size_t>(n) * kFrameBytes, nullptr, 0,
                            PA_SEEK_RELATIVE) < 0)
            return;
        frames -= static_cast<size_t>(n);
        frames_ += static_cast<uint64_t>(n);
    }
    CorkIfQuiet(now, wakesBefore);
}

void tPulseStream::CorkIfQuiet(int64_t now, uint64_t wakesBefore)
{
    if (corked_.load())
        return;
    if (!source_.Silent()) {
        silentSince_ = -1;
        return;
    }
    if (silentSince_ < 0)
        silentSince_ = now;
    if (now - silentSince_ < options_.corkAfterUs)
        return;
    corked_ = true;
    if (wakes_.load() != wakesBefore) {
        // Something was sent meanwhile: it may not have sounded yet.
        corked_ = false;
        silentSince_ = -1;
        return;
    }
    silentSince_ = -1;
    ++corks_;
    pa_operation* op = pa_stream_cork(stream_, 1, nullptr, nullptr);
    if (op)
        pa_operation_unref(op);
    source_.Stopped();
}

void tPulseStream::Wake()
{
    ++wakes_;
    if (!corked_.load() || lost_.load())
        return;
    pa_threaded_mainloop_lock(loop_);
    if (corked_.load() && stream_ && !lost_.load()) {
        corked_ = false;
        // Corked time did not play: the frames' times start anew.
        pa_operation* op = pa_stream_cork(stream_, 0, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
        Restart();
    }
    pa_threaded_mainloop_unlock(loop_);
}

tServerStreamStats tPulseStream::Stats() const
{
    return {underruns_.load(), corks_.load(),  corked_.load(),
            latencyUs_.load(), frames_.load(), bufferFrames_.load()};
}

} // namespace

std::unique_ptr<iServerStream> OpenPulseStream(iAudioSource& source, const tServerStreamOptions& options,
                                               tServerOpenError& error)
{
    auto stream = std::make_unique<tPulseStream>(source, options);
    if (!stream->Open(error))
        return nullptr;
    return stream;
}

} // namespace midisys
