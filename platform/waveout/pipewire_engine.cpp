// The PipeWire engine: a stream whose process callback copies one quantum
// from the block on the real-time data thread, at the graph's own pace.

#include "platform/appinfo.h"
#include "platform/waveout/engine.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace pellitra::waveout {

namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

constexpr nanoseconds kOpenTimeout = 3s;
constexpr nanoseconds kOperationTimeout = 1500ms;
// Frames a cycle we ask of the graph: when we play alone it keeps its
// usual 1024, and a change reaches the sink within two of them.
constexpr int kQuantumFrames = 1024;

struct ThreadLoopDeleter {
    void operator()(pw_thread_loop* l) const { pw_thread_loop_destroy(l); }
};
struct ContextDeleter {
    void operator()(pw_context* c) const { pw_context_destroy(c); }
};
struct CoreDeleter {
    void operator()(pw_core* c) const { pw_core_disconnect(c); }
};
struct StreamDeleter {
    void operator()(pw_stream* s) const { pw_stream_destroy(s); }
};

class PipeWireEngine final : public Engine {
public:
    explicit PipeWireEngine(const Format& format) : format(format) {}
    ~PipeWireEngine() override;
    PipeWireEngine(const PipeWireEngine&) = delete;
    PipeWireEngine& operator=(const PipeWireEngine&) = delete;

    MMRESULT Connect();

    const char* Name() const override { return "pipewire"; }
    bool Reopen() override;
    bool Start(const LoopingBlock& block) override;
    bool Stop() override;
    bool Playing() override;
    void Rewritten() override {} // the next quantum reads the block afresh
    bool Stats(WaveOutStats& stats) override;

    void lock() { pw_thread_loop_lock(loop.get()); }
    void unlock() { pw_thread_loop_unlock(loop.get()); }
    void signal() { pw_thread_loop_signal(loop.get(), false); }

private:
    static const pw_core_events coreEvents;
    static const pw_stream_events streamEvents;

    void onProcess();
    bool healthy() const { return !coreFailed && state != PW_STREAM_STATE_ERROR; }
    bool ready() const {
        return healthy() && stream &&
               (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING);
    }
    template <class Ready> bool waitUntil(Ready done, nanoseconds timeout);
    bool roundTrip();
    MMRESULT newCore();
    MMRESULT openStream();
    void dropCore();
    // Leaves once the data thread is outside the block for good.
    bool quiesce();

    Format format;
    std::unique_ptr<pw_thread_loop, ThreadLoopDeleter> loop;
    std::unique_ptr<pw_context, ContextDeleter> context;
    std::unique_ptr<pw_core, CoreDeleter> core;
    std::unique_ptr<pw_stream, StreamDeleter> stream;
    spa_hook coreListener{};
    spa_hook streamListener{};
    bool started = false;

    // Under the thread loop's lock.
    bool coreFailed = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    int syncSeq = -1;
    bool synced = false;

    // Shared with the data thread, which takes no lock. The block is written
    // only while active is false and the data thread is not inside it.
    LoopingBlock block;
    std::atomic<bool> active{false};
    std::atomic<bool> inRender{false};
    std::atomic<std::uint64_t> position{0};
    std::atomic<std::uint64_t> silentCycles{0};
    std::atomic<std::uint64_t> missedCycles{0};
    std::atomic<std::uint32_t> quantumBytes{0};
};

const pw_core_events PipeWireEngine::coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = [](void* self, std::uint32_t id, int seq) {
        auto* engine = static_cast<PipeWireEngine*>(self);
        if (id == PW_ID_CORE && seq == engine->syncSeq) {
            engine->synced = true;
            engine->signal();
        }
    };
    e.error = [](void* self, std::uint32_t id, int, int res, const char*) {
        auto* engine = static_cast<PipeWireEngine*>(self);
        // Errors on the core itself end the connection; a server that went
        // away reports EPIPE here.
        if (id == PW_ID_CORE || res == -EPIPE) {
            engine->coreFailed = true;
            engine->signal();
        }
    };
    return e;
}();

const pw_stream_events PipeWireEngine::streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = [](void* self, pw_stream_state, pw_stream_state now, const char*) {
        auto* engine = static_cast<PipeWireEngine*>(self);
        engine->state = now;
        engine->signal();
    };
    e.process = [](void* self) { static_cast<PipeWireEngine*>(self)->onProcess(); };
    return e;
}();

// On the real-time data thread: copy one quantum and nothing more.
void PipeWireEngine::onProcess() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream.get());
    if (b == nullptr) {
        missedCycles.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    spa_data& d = b->buffer->datas[0];
    if (d.data == nullptr) {
        pw_stream_queue_buffer(stream.get(), b);
        return;
    }
    const auto stride = static_cast<std::uint32_t>(format.frameBytes);
    std::uint64_t frames = d.maxsize / stride;
    if (b->requested != 0)
        frames = std::min<std::uint64_t>(frames, b->requested);
    const auto n = static_cast<std::uint32_t>(frames * stride);
    auto* out = static_cast<unsigned char*>(d.data);

    // Paired with quiesce(): either it sees us inside, or we see it stopped.
    inRender.store(true, std::memory_order_seq_cst);
    if (active.load(std::memory_order_seq_cst)) {
        const std::uint64_t at = position.load(std::memory_order_relaxed);
        block.Copy(at, out, n);
        position.store(at + n, std::memory_order_relaxed);
    } else {
        std::memset(out, format.silence, n);
        silentCycles.fetch_add(1, std::memory_order_relaxed);
    }
    inRender.store(false, std::memory_order_release);

    d.chunk->offset = 0;
    d.chunk->stride = static_cast<std::int32_t>(stride);
    d.chunk->size = n;
    quantumBytes.store(n, std::memory_order_relaxed);
    pw_stream_queue_buffer(stream.get(), b);
}

PipeWireEngine::~PipeWireEngine() {
    if (!loop)
        return;
    if (started) {
        lock();
        dropCore();
        unlock();
        pw_thread_loop_stop(loop.get());
    } else {
        dropCore();
    }
    context.reset();
}

// Called with the lock held, if the loop runs.
void PipeWireEngine::dropCore() {
    if (stream) {
        spa_hook_remove(&streamListener);
        streamListener = {};
    }
    // Destroying the stream takes it off the data thread first.
    stream.reset();
    if (core) {
        spa_hook_remove(&coreListener);
        coreListener = {};
    }
    core.reset();
    state = PW_STREAM_STATE_UNCONNECTED;
}

// Called with the lock held. Leaves when done, when the server or the stream
// fails, or when the timeout passes, whichever comes first.
template <class Ready> bool PipeWireEngine::waitUntil(Ready done, nanoseconds timeout) {
    timespec deadline{};
    pw_thread_loop_get_time(loop.get(), &deadline, timeout.count());
    while (!done() && healthy()) {
        if (pw_thread_loop_timed_wait_full(loop.get(), &deadline) != 0)
            break;
    }
    return done();
}

// Called with the lock held: everything asked of the server so far has been
// done, within the bound.
bool PipeWireEngine::roundTrip() {
    if (!core || coreFailed)
        return false;
    synced = false;
    syncSeq = pw_core_sync(core.get(), PW_ID_CORE, 0);
    if (syncSeq < 0)
        return false;
    return waitUntil([this] { return synced; }, kOperationTimeout);
}

MMRESULT PipeWireEngine::Connect() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    loop.reset(pw_thread_loop_new("pellitra-pw", nullptr));
    if (!loop)
        return MMSYSERR_NODRIVER;
    // The real-time client configuration, so that the data thread gets its
    // priority as every PipeWire player's does.
    context.reset(pw_context_new(pw_thread_loop_get_loop(loop.get()),
                                 pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr),
                                 0));
    if (!context)
        return MMSYSERR_NODRIVER;
    if (pw_thread_loop_start(loop.get()) < 0)
        return MMSYSERR_NODRIVER;
    started = true;
    std::lock_guard guard(*this);
    if (const MMRESULT rc = newCore(); rc != MMSYSERR_NOERROR)
        return rc;
    return openStream();
}

// Called with the lock held. A refused socket is reported as no driver, so
// that the caller may try the PulseAudio protocol instead; a server that
// takes the connection but never answers is an error.
MMRESULT PipeWireEngine::newCore() {
    dropCore();
    coreFailed = false;
    core.reset(pw_context_connect(context.get(), nullptr, 0));
    if (!core)
        return MMSYSERR_NODRIVER;
    pw_core_add_listener(core.get(), &coreListener, &coreEvents, this);
    return roundTrip() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

// Called with the lock held: a new stream, connected and paused, within the bound.
MMRESULT PipeWireEngine::openStream() {
    const std::string latency = std::to_string(kQuantumFrames) + "/" + std::to_string(format.rate);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_APP_NAME,
        pellitra::kAppName, PW_KEY_APP_ID, pellitra::kAppId, PW_KEY_APP_ICON_NAME, pellitra::kAppId,
        PW_KEY_MEDIA_ICON_NAME, pellitra::kAppId, PW_KEY_NODE_LATENCY, latency.c_str(), nullptr);
    stream.reset(pw_stream_new(core.get(), pellitra::kAppName, props));
    if (!stream)
        return MMSYSERR_ERROR;
    state = PW_STREAM_STATE_UNCONNECTED;
    pw_stream_add_listener(stream.get(), &streamListener, &streamEvents, this);

    spa_audio_info_raw info{};
    info.format = format.bitsPerSample == 8 ? SPA_AUDIO_FORMAT_U8 : SPA_AUDIO_FORMAT_S16_LE;
    info.rate = format.rate;
    info.channels = format.channels;
    if (format.channels == 2) {
        info.position[0] = SPA_AUDIO_CHANNEL_FL;
        info.position[1] = SPA_AUDIO_CHANNEL_FR;
    } else {
        info.position[0] = SPA_AUDIO_CHANNEL_MONO;
    }
    std::uint8_t podBuffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, podBuffer, sizeof podBuffer);
    const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
    if (pw_stream_connect(stream.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
        return MMSYSERR_ERROR;
    if (!waitUntil([this] { return ready(); }, kOpenTimeout))
        return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

bool PipeWireEngine::Reopen() {
    std::lock_guard guard(*this);
    if (ready())
        return true;
    if (!quiesce())
        return false;
    if (!core || coreFailed) {
        if (newCore() != MMSYSERR_NOERROR)
            return false;
    }
    if (stream && healthy())
        return waitUntil([this] { return ready(); }, kOpenTimeout);
    return openStream() == MMSYSERR_NOERROR;
}

bool PipeWireEngine::quiesce() {
    active.store(false, std::memory_order_seq_cst);
    // A copy takes microseconds; the bound is for a data thread that never
    // comes back.
    const auto deadline = std::chrono::steady_clock::now() + kOperationTimeout;
    while (inRender.load(std::memory_order_seq_cst)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sched_yield();
    }
    return true;
}

bool PipeWireEngine::Start(const LoopingBlock& b) {
    std::lock_guard guard(*this);
    if (!quiesce() || !ready())
        return false;
    block = b;
    position.store(0, std::memory_order_relaxed);
    active.store(true, std::memory_order_seq_cst);
    if (pw_stream_set_active(stream.get(), true) < 0)
        return false;
    return roundTrip();
}

bool PipeWireEngine::Stop() {
    std::lock_guard guard(*this);
    if (!quiesce())
        return false;
    if (!ready())
        return false;
    // The graph may still hold the quantum we gave it last; one of silence
    // in its place keeps the next start from beginning with old bytes.
    const std::uint64_t silent = silentCycles.load(std::memory_order_relaxed);
    if (state == PW_STREAM_STATE_STREAMING) {
        const auto deadline = std::chrono::steady_clock::now() + 100ms;
        while (silentCycles.load(std::memory_order_relaxed) == silent &&
               std::chrono::steady_clock::now() < deadline) {
            unlock();
            std::this_thread::sleep_for(1ms);
            lock();
        }
    }
    pw_stream_set_active(stream.get(), false);
    pw_stream_flush(stream.get(), false);
    return roundTrip();
}

bool PipeWireEngine::Playing() {
    if (!active.load(std::memory_order_relaxed))
        return false;
    return !block.Finished(position.load(std::memory_order_relaxed));
}

bool PipeWireEngine::Stats(WaveOutStats& stats) {
    std::lock_guard guard(*this);
    stats.underflows = missedCycles.load(std::memory_order_relaxed);
    stats.tlengthBytes = quantumBytes.load(std::memory_order_relaxed);
    if (!ready())
        return false;
    pw_time t{};
    if (pw_stream_get_time_n(stream.get(), &t, sizeof t) == 0 && t.rate.denom != 0) {
        const std::int64_t ticks = t.delay + static_cast<std::int64_t>(t.buffered);
        const double usec = static_cast<double>(ticks) * 1e6 * t.rate.num / t.rate.denom;
        const double held = 1e6 * static_cast<double>(stats.tlengthBytes) /
                            (static_cast<double>(format.frameBytes) * format.rate);
        stats.latencyUsec = static_cast<std::uint64_t>(std::max(usec, 0.0) + held);
    }
    return true;
}

} // namespace

std::unique_ptr<Engine> OpenPipeWireEngine(const Format& format, MMRESULT& rc) {
    auto engine = std::make_unique<PipeWireEngine>(format);
    rc = engine->Connect();
    if (rc != MMSYSERR_NOERROR)
        return nullptr;
    return engine;
}

} // namespace pellitra::waveout
