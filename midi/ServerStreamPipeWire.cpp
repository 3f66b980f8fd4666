#include "midi/ServerStream.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Our stream on PipeWire's own protocol. pipewire-pulse keeps 16 ms of any
// PulseAudio client's audio whatever it asks for; a native stream runs at
// the graph's quantum, which node.latency asks to be small. The stream's
// process callback runs on PipeWire's data thread, real-time through the
// RT module of client-rt.conf; everything else on the thread loop's.
namespace midisys {

namespace {

constexpr size_t kFrameBytes = 2 * sizeof(float);
// The most frames one process callback may ask for; room made at the open so
// that the data thread never allocates.
constexpr size_t kMostFrames = 8192;
// A daemon that takes the connection and does not answer is given up.
constexpr int kOpenLimitS = 2;

class tPipeWireStream : public iServerStream {
public:
    tPipeWireStream(iAudioSource& source, const tServerStreamOptions& options)
        : source_(source), options_(options)
    {
    }
    ~tPipeWireStream() override { Close(); }

    bool Open(tServerOpenError& error);
    void Wake() override;
    tServerStreamStats Stats() const override;
    std::string ServerName() const override { return "PipeWire"; }

private:
    static void OnCoreDone(void* data, uint32_t id, int seq);
    static void OnCoreError(void* data, uint32_t id, int seq, int res, const char* message);
    static void OnGlobal(void* data, uint32_t id, uint32_t permissions, const char* type, uint32_t version,
                         const spa_dict* props);
    static void OnStateChanged(void* data, pw_stream_state old, pw_stream_state state, const char* error);
    static void OnProcess(void* data);
    static void OnActivity(void* data, uint64_t count);
    void Process();
    void Lost(const std::string& why);
    bool WaitLocked(const std::function<bool()>& done, std::string& why, bool& noAnswer);
    void Close();

    iAudioSource& source_;
    const tServerStreamOptions options_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* activity_ = nullptr;
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    spa_hook streamListener_{};

    // On the thread loop, with its lock held.
    int syncSeq_ = -1;
    bool synced_ = false;
    bool hasSink_ = false;
    bool opened_ = false;
    bool active_ = false;
    std::string failure_;
    std::atomic<bool> lost_{false};

    // Wake() counts here before it looks at corked_; the data thread sets
    // corked_ before it looks at the count again, so a note sent while the
    // stream stops is never left behind a stopped stream.
    std::atomic<uint64_t> wakes_{0};
    std::atomic<bool> corked_{true};
    std::atomic<bool> restart_{true};
    std::atomic<uint64_t> corks_{0};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<int64_t> latencyUs_{0};
    std::atomic<uint64_t> frames_{0};

    // On the data thread.
    int64_t silentSince_ = -1;
    uint64_t ticksAtStart_ = 0;
    int64_t framesSinceStart_ = 0;
    std::vector<float> left_, right_;
};

int64_t MonotonicUs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void tPipeWireStream::OnCoreDone(void* data, uint32_t id, int seq)
{
    auto* self = static_cast<tPipeWireStream*>(data);
    if (id == PW_ID_CORE && seq == self->syncSeq_) {
        self->synced_ = true;
        pw_thread_loop_signal(self->loop_, false);
    }
}

void tPipeWireStream::OnCoreError(void* data, uint32_t id, int, int res, const char* message)
{
    auto* self = static_cast<tPipeWireStream*>(data);
    if (id != PW_ID_CORE)
        return;
    const std::string why = res == -EPIPE
                                ? std::string("the PipeWire server went away")
                                : std::string("PipeWire: ") + (message ? message : spa_strerror(res));
    if (!self->opened_) {
        self->failure_ = why;
        pw_thread_loop_signal(self->loop_, false);
        return;
    }
    if (res == -EPIPE)
        self->Lost(why);
}

void tPipeWireStream::OnGlobal(void* data, uint32_t, uint32_t, const char* type, uint32_t,
                               const spa_dict* props)
{
    auto* self = static_cast<tPipeWireStream*>(data);
    if (!type || std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props)
        return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (mediaClass && std::strcmp(mediaClass, "Audio/Sink") == 0)
        self->hasSink_ = true;
}

void tPipeWireStream::OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error)
{
    auto* self = static_cast<tPipeWireStream*>(data);
    if (!self->opened_) {
        if (state == PW_STREAM_STATE_ERROR)
            self->failure_ =
                std::string("PipeWire refused the stream: ") + (error ? error : "no reason given");
        pw_thread_loop_signal(self->loop_, false);
        return;
    }
    // Killed by the user or a session manager, or its node went away.
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        self->Lost(std::string("the PipeWire stream was ended") + (error ? std::string(": ") + error : ""));
}

void tPipeWireStream::OnProcess(void* data)
{
    static_cast<tPipeWireStream*>(data)->Process();
}

// On the thread loop: start or stop the stream as the data thread or Wake()
// asked. pw_stream_set_active is for this thread only.
void tPipeWireStream::OnActivity(void* data, uint64_t)
{
    auto* self = static_cast<tPipeWireStream*>(data);
    if (!self->stream_ || self->lost_.load())
        return;
    const bool want = !self->corked_.load();
    if (want == self->active_)
        return;
    self->active_ = want;
    if (want)
        self->restart_ = true; // stopped time did not play: the frames' times start anew
    pw_stream_set_active(self->stream_, want);
    if (!want)
        self->source_.Stopped();
}

void tPipeWireStream::Lost(const std::string& why)
{
    if (lost_.exchange(true))
        return;
    corked_ = true;
    if (options_.onLost)
        options_.onLost(why);
}

bool tPipeWireStream::WaitLocked(const std::function<bool()>& done, std::string& why, bool& noAnswer)
{
    timespec limit{};
    pw_thread_loop_get_time(loop_, &limit, int64_t{kOpenLimitS} * SPA_NSEC_PER_SEC);
    while (!done()) {
        if (!failure_.empty()) {
            why = failure_;
            return false;
        }
        if (pw_thread_loop_timed_wait_full(loop_, &limit) != 0) {
            why = "the PipeWire server took the connection but did not answer within 2 s";
            noAnswer = true;
            return false;
        }
    }
    return true;
}

bool tPipeWireStream::Open(tServerOpenError& error)
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    std::string& why = error.why;
    loop_ = pw_thread_loop_new("melodeck-pw", nullptr);
    if (!loop_) {
        why = "cannot create a PipeWire loop";
        return false;
    }
    // client-rt.conf loads the RT module: the data thread asks for
    // real-time scheduling itself, outside any lock of ours.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context_) {
        why = std::string("cannot create a PipeWire context: ") + std::strerror(errno);
        return false;
    }
    left_.resize(kMostFrames);
    right_.resize(kMostFrames);
    pw_thread_loop_lock(loop_);
    bool ok = pw_thread_loop_start(loop_) == 0;
    if (ok) {
        core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_) {
            why = std::string("no PipeWire server: ") + std::strerror(errno);
            ok = false;
        }
    }
    if (ok) {
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.done = &tPipeWireStream::OnCoreDone;
            e.error = &tPipeWireStream::OnCoreError;
            return e;
        }();
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = &tPipeWireStream::OnGlobal;
            return e;
        }();
        pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        // A PipeWire that only carries video (beside PulseAudio, say) has no
        // audio sink: the sound then goes through PulseAudio.
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
        syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
        ok = WaitLocked([this] { return synced_; }, why, error.noAnswer);
        if (ok && !hasSink_) {
            why = "PipeWire has no audio sink here";
            ok = false;
        }
    }
    if (ok) {
        const std::string latency = std::to_string(std::max(1, options_.bufferFrames)) + "/" +
                                    std::to_string(static_cast<int>(options_.sampleRate));
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Music",
            PW_KEY_APP_NAME, options_.name.c_str(), PW_KEY_NODE_NAME, options_.name.c_str(),
            PW_KEY_NODE_DESCRIPTION, "Embedded synth", PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
        stream_ = pw_stream_new(core_, "Embedded synth", props);
        ok = stream_ != nullptr;
        if (!ok)
            why = std::string("cannot create a PipeWire stream: ") + std::strerror(errno);
    }
    if (ok) {
        static const pw_stream_events streamEvents = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &tPipeWireStream::OnStateChanged;
            e.process = &tPipeWireStream::OnProcess;
            return e;
        }();
        pw_stream_add_listener(stream_, &streamListener_, &streamEvents, this);
        activity_ = pw_loop_add_event(pw_thread_loop_get_loop(loop_), &tPipeWireStream::OnActivity, this);
        uint8_t buffer[1024];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32;
        info.rate = static_cast<uint32_t>(options_.sampleRate);
        info.channels = 2;
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
        const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
        // Inactive until the first note: a synth that has played nothing
        // has no reason to keep the graph running.
        const auto flags =
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                         PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
        ok = pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
        if (!ok)
            why = "PipeWire refused to connect the stream";
    }
    if (ok) {
        ok = WaitLocked(
            [this] {
                const pw_stream_state state = pw_stream_get_state(stream_, nullptr);
                return state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING;
            },
            why, error.noAnswer);
    }
    opened_ = ok;
    pw_thread_loop_unlock(loop_);
    return ok;
}

void tPipeWireStream::Close()
{
    if (!loop_)
        return;
    pw_thread_loop_lock(loop_);
    opened_ = false; // what follows is our own doing, not a loss
    if (stream_) {
        spa_hook_remove(&streamListener_);
        pw_stream_destroy(stream_);
        stream_ = nullptr;
    }
    if (activity_) {
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), activity_);
        activity_ = nullptr;
    }
    if (registry_) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    if (core_) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
        core_ = nullptr;
    }
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_) {
        pw_context_destroy(context_);
        context_ = nullptr;
    }
    pw_thread_loop_destroy(loop_);
    loop_ = nullptr;
}

void tPipeWireStream::Process()
{
    pw_buffer* b = pw_stream_dequeue_buffer(stream_);
    if (!b)
        return;
    spa_buffer* buf = b->buffer;
    auto* out = static_cast<float*>(buf->datas[0].data);
    if (!out) {
        pw_stream_queue_buffer(stream_, b);
        return;
    }
    size_t frames = buf->datas[0].maxsize / kFrameBytes;
    if (b->requested)
        frames = std::min<size_t>(frames, b->requested);
    frames = std::min(frames, kMostFrames);

    // The cycle started at `now`; what we fill now reaches the device
    // `delay` after that.
    pw_time time{};
    pw_stream_get_time_n(stream_, &time, sizeof time);
    const bool known = time.rate.denom > 0 && time.now > 0;
    int64_t playsAt = known ? time.now / 1000 : MonotonicUs();
    if (known && time.delay > 0)
        playsAt += time.delay * 1000000 * time.rate.num / time.rate.denom;
    latencyUs_ = playsAt - MonotonicUs();
    const uint64_t wakesBefore = wakes_.load();
    if (restart_.exchange(false)) {
        source_.PlaysAt(playsAt, true);
        ticksAtStart_ = time.ticks;
        framesSinceStart_ = 0;
    } else {
        // Cycles the graph ran without our frames (we came too late): they
        // played silence, and the frames meant for them are dropped so that
        // what follows keeps its time. One quantum of slack: a late callback
        // is made up by two in one cycle.
        if (known && time.rate.num == 1 && time.rate.denom == static_cast<uint32_t>(options_.sampleRate)) {
            const auto behind = static_cast<int64_t>(time.ticks - ticksAtStart_) - framesSinceStart_;
            if (behind > static_cast<int64_t>(frames)) {
                const int64_t missed = behind - static_cast<int64_t>(frames);
                ++underruns_;
                source_.Missed(missed);
                framesSinceStart_ += missed;
            }
        }
        source_.PlaysAt(playsAt, false);
    }
    source_.Render(static_cast<int>(frames), left_.data(), right_.data());
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = left_[i];
        out[2 * i + 1] = right_[i];
    }
    buf->datas[0].chunk->offset = 0;
    buf->datas[0].chunk->stride = kFrameBytes;
    buf->datas[0].chunk->size = static_cast<uint32_t>(frames * kFrameBytes);
    pw_stream_queue_buffer(stream_, b);
    framesSinceStart_ += static_cast<int64_t>(frames);
    frames_ += frames;

    // Silence long enough stops the stream so that the sink can suspend.
    const int64_t now = MonotonicUs();
    if (!source_.Silent()) {
        silentSince_ = -1;
        return;
    }
    if (silentSince_ < 0)
        silentSince_ = now;
    if (now - silentSince_ < options_.corkAfterUs || corked_.load())
        return;
    corked_ = true;
    silentSince_ = -1;
    if (wakes_.load() != wakesBefore) {
        corked_ = false; // something was sent meanwhile: it may not have sounded yet
        return;
    }
    ++corks_;
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), activity_);
}

void tPipeWireStream::Wake()
{
    ++wakes_;
    if (!corked_.load() || lost_.load())
        return;
    corked_ = false;
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), activity_);
}

tServerStreamStats tPipeWireStream::Stats() const
{
    return {underruns_.load(), corks_.load(),  corked_.load(),
            latencyUs_.load(), frames_.load(), options_.bufferFrames};
}

} // namespace

std::unique_ptr<iServerStream> OpenPipeWireStream(iAudioSource& source, const tServerStreamOptions& options,
                                                  tServerOpenError& error)
{
    auto stream = std::make_unique<tPipeWireStream>(source, options);
    if (!stream->Open(error))
        return nullptr;
    return stream;
}

} // namespace midisys
