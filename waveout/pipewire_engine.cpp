// The PipeWire engine: a stream whose process callback copies one quantum
// from the block on the real-time data thread, at the graph's own pace.

#include "platform/appinfo.h"
#include "waveout/engine.h"
#include "waveout/handle.h"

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
#include <vector>

namespace pellitra::waveout {

namespace {

using std::chrono::nanoseconds;
using namespace std::chrono_literals;

// Frames a cycle we hold the graph at while we play: a level meter's 10 ms
// request would otherwise pull it to 256 frames and back, and a node moved
// between quanta under load misses cycles (docs/PERFORMANCE.md).
constexpr int kQuantumFrames = 1024;

// What the data thread gives the graph. Only the interface thread changes
// it, and only from Silent on does it touch the block or the stream anew.
enum class Mode : int {
    Detached, // the stream is being destroyed or replaced: not to be touched
    Silent,   // the fade-out that a stop left, if any, then silence
    Playing,  // the block from its position, fading in from byte 0
};

// The engine's copies of the block, passed from the interface thread to the
// data thread without a lock: one the data thread plays, one the newest
// change left, one the interface thread fills. `newest` holds the index of
// the second, with kFresh set until the data thread takes it.
constexpr unsigned kCopies = 3;
constexpr unsigned kFresh = 4;

class PipeWireEngine final : public Engine {
public:
    PipeWireEngine(const Format& format, std::string remote);
    ~PipeWireEngine() override;
    PipeWireEngine(const PipeWireEngine&) = delete;
    PipeWireEngine& operator=(const PipeWireEngine&) = delete;

    ConnectResult Connect();

    const char* Name() const override { return "pipewire"; }
    bool Reopen() override;
    bool Start(const LoopingBlock& block) override;
    bool Stop() override;
    bool Alive() override {
        std::lock_guard guard(*this);
        return ready();
    }
    void Rewritten() override;
    void Drain() override;
    bool Stats(Figures& stats) override;

    void lock() { pw_thread_loop_lock(loop.get()); }
    void unlock() { pw_thread_loop_unlock(loop.get()); }
    void signal() { pw_thread_loop_signal(loop.get(), false); }

private:
    static const pw_core_events coreEvents;
    static const pw_stream_events streamEvents;

    void onProcess();
    void render(Mode mode);
    void onSilenceConfirmed();
    bool healthy() const { return !coreFailed && state != PW_STREAM_STATE_ERROR; }
    bool ready() const {
        return healthy() && stream &&
               (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING);
    }
    template <class Ready> bool waitUntil(Ready done, nanoseconds timeout);
    bool roundTrip();
    ConnectResult newCore();
    ConnectResult openStream();
    void dropStream();
    void dropCore();
    // Leaves once the data thread has seen the mode: no callback still runs
    // under the one before.
    void enter(Mode next);
    // Called with the lock held: waits, within a bound, for the fade-out
    // that a stop left to reach the graph.
    bool fadeGiven();
    template <class Done> bool waitFor(Done done);

    Format format;
    std::string remote;
    Ramp ramp;
    HandlePtr<pw_thread_loop, pw_thread_loop_destroy> loop;
    HandlePtr<pw_context, pw_context_destroy> context;
    HandlePtr<pw_core, pw_core_disconnect> core;
    HandlePtr<pw_stream, pw_stream_destroy> stream;
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_source* silenceEvent = nullptr;
    bool started = false;

    // Under the thread loop's lock.
    bool coreFailed = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    int syncSeq = -1;
    bool synced = false;
    bool streamActive = false;

    // Shared with the data thread, which takes no lock. Everything but the
    // atomics is written only while the data thread is outside the callback
    // and will see the mode that the writer set first.
    std::atomic<Mode> mode{Mode::Detached};
    std::atomic<bool> inCallback{false};
    LoopingBlock block; // the program's: read on the interface thread alone
    Glide glide;        // the data thread's, but at a start
    std::vector<unsigned char> copies[kCopies];
    std::atomic<unsigned> newest{1};
    unsigned playedCopy = 0; // the data thread's
    unsigned spareCopy = 2;  // the interface thread's
    std::atomic<std::uint64_t> position{0};
    std::size_t fadeAt = 0; // bytes of a stop's fade-out given so far, from position
    std::atomic<bool> fadePending{false};
    std::atomic<bool> silenceSent{true}; // a whole quantum of silence followed the last sound
    std::uint64_t lastTicks = 0;
    std::uint64_t cycleTicks = 0; // the graph's ticks in the last cycle we played
    // Counts.
    std::atomic<std::uint64_t> missedCycles{0};
    std::atomic<std::uint32_t> quantumBytes{0};
};

PipeWireEngine::PipeWireEngine(const Format& f, std::string r)
    : format(f), remote(std::move(r)), ramp(f.FadeRamp()), glide(ramp) {}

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

// On the real-time data thread. Paired with enter(): either it sees us
// inside, or we see the mode it set.
void PipeWireEngine::onProcess() {
    inCallback.store(true, std::memory_order_seq_cst);
    const Mode now = mode.load(std::memory_order_seq_cst);
    if (now != Mode::Detached)
        render(now);
    inCallback.store(false, std::memory_order_release);
}

// Copies one quantum (with a fade's gain) and nothing more.
void PipeWireEngine::render(Mode now) {
    pw_stream* s = stream.get();
    const bool playing = now == Mode::Playing;
    // The stream calls us only with a buffer free, and maps every one: a
    // cycle that we miss is seen on the graph's clock below, not here.
    pw_buffer* b = pw_stream_dequeue_buffer(s);
    if (b == nullptr)
        return;
    spa_data& d = b->buffer->datas[0];
    if (d.data == nullptr) {
        pw_stream_queue_buffer(s, b);
        return;
    }
    const auto stride = static_cast<std::uint32_t>(format.frameBytes);
    std::uint64_t frames = d.maxsize / stride;
    if (b->requested != 0)
        frames = std::min<std::uint64_t>(frames, b->requested);
    const auto n = static_cast<std::size_t>(frames * stride);
    auto* out = static_cast<unsigned char*>(d.data);

    // The graph's clock moves by one cycle from each call to the next; a
    // jump by more is a cycle that ran without us.
    pw_time t{};
    if (pw_stream_get_time_n(s, &t, sizeof t) == 0 && t.rate.denom != 0 && t.rate.num != 0) {
        if (playing && cycleTicks != 0 && t.ticks > lastTicks + cycleTicks + cycleTicks / 2)
            missedCycles.fetch_add((t.ticks - lastTicks + cycleTicks / 2) / cycleTicks - 1,
                                   std::memory_order_relaxed);
        lastTicks = t.ticks;
        cycleTicks =
            playing ? frames * t.rate.denom / (t.rate.num * std::uint64_t{format.rate}) : 0;
    }

    std::size_t done = 0;
    const std::uint64_t at = position.load(std::memory_order_relaxed);
    if (playing) {
        // A change is heard from this quantum on, gliding in from the sound
        // that was playing; the old copy is read before it is handed back.
        if (newest.load(std::memory_order_acquire) & kFresh) {
            glide.HoldSoundFrom(at);
            playedCopy = newest.exchange(playedCopy, std::memory_order_acq_rel) & ~kFresh;
            glide.GlideTo(reinterpret_cast<const char*>(copies[playedCopy].data()));
        }
        glide.Render(at, out, n);
        position.store(at + n, std::memory_order_relaxed);
        const LoopingBlock& played = glide.Block();
        if (played.Finished(at + n) && !played.Finished(at))
            played.PlayedOut();
        done = n;
    } else if (fadePending.load(std::memory_order_acquire)) {
        // A stop: the sound goes on from where it was, ramped down.
        done = std::min(n, ramp.Bytes() - fadeAt);
        glide.Render(at + fadeAt, out, done);
        ramp.FadeOut(fadeAt, out, done);
        fadeAt += done;
        if (done < n || fadeAt == ramp.Bytes())
            fadePending.store(false, std::memory_order_release);
    }
    std::memset(out + done, format.silence, n - done);
    // A quantum that is silence from its first byte: what the graph holds
    // of us now is silence, so the stream may rest.
    if (done == 0 && !silenceSent.exchange(true, std::memory_order_relaxed))
        pw_loop_signal_event(pw_thread_loop_get_loop(loop.get()), silenceEvent);

    d.chunk->offset = 0;
    d.chunk->stride = static_cast<std::int32_t>(stride);
    d.chunk->size = static_cast<std::uint32_t>(n);
    quantumBytes.store(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
    pw_stream_queue_buffer(s, b);
}

// On the thread loop, with its lock. The stream rests only once it has given
// the graph silence, so a start never finds our old bytes there; until then
// it stays active and gives silence.
void PipeWireEngine::onSilenceConfirmed() {
    if (mode.load() == Mode::Silent && streamActive && stream && ready() &&
        silenceSent.load(std::memory_order_relaxed)) {
        pw_stream_set_active(stream.get(), false);
        streamActive = false;
    }
}

void PipeWireEngine::enter(Mode next) {
    mode.store(next, std::memory_order_seq_cst);
    // A callback copies at most one quantum: the wait is that long, however
    // late the data thread is woken, and no longer.
    while (inCallback.load(std::memory_order_seq_cst))
        sched_yield();
}

PipeWireEngine::~PipeWireEngine() {
    if (!loop)
        return;
    if (started) {
        lock();
        dropCore();
        if (silenceEvent)
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop.get()), silenceEvent);
        unlock();
        pw_thread_loop_stop(loop.get());
    } else {
        dropCore();
    }
    context.reset();
}

// Called with the lock held, if the loop runs: the data thread is kept off
// the stream first, then it is taken out of the graph and destroyed.
void PipeWireEngine::dropStream() {
    enter(Mode::Detached);
    if (!stream)
        return;
    if (streamActive && !coreFailed)
        pw_stream_set_active(stream.get(), false);
    streamActive = false;
    spa_hook_remove(&streamListener);
    streamListener = {};
    stream.reset();
    state = PW_STREAM_STATE_UNCONNECTED;
}

// Called with the lock held, if the loop runs.
void PipeWireEngine::dropCore() {
    dropStream();
    if (core) {
        spa_hook_remove(&coreListener);
        coreListener = {};
    }
    core.reset();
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

ConnectResult PipeWireEngine::Connect() {
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    loop.reset(pw_thread_loop_new("pellitra-pw", nullptr));
    if (!loop)
        return ConnectResult::NoServer;
    // The real-time client configuration, so that the data thread gets its
    // priority as every PipeWire player's does.
    context.reset(pw_context_new(pw_thread_loop_get_loop(loop.get()),
                                 pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr),
                                 0));
    if (!context)
        return ConnectResult::NoServer;
    silenceEvent = pw_loop_add_event(
        pw_thread_loop_get_loop(loop.get()),
        [](void* self, std::uint64_t) { static_cast<PipeWireEngine*>(self)->onSilenceConfirmed(); },
        this);
    if (silenceEvent == nullptr || pw_thread_loop_start(loop.get()) < 0)
        return ConnectResult::NoServer;
    started = true;
    std::lock_guard guard(*this);
    if (const ConnectResult rc = newCore(); rc != ConnectResult::Connected)
        return rc;
    return openStream();
}

// Called with the lock held. A refused socket is reported as no driver; a
// server that takes the connection but never answers is an error.
ConnectResult PipeWireEngine::newCore() {
    dropCore();
    coreFailed = false;
    pw_properties* props =
        remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr);
    core.reset(pw_context_connect(context.get(), props, 0));
    if (!core)
        return ConnectResult::NoServer;
    pw_core_add_listener(core.get(), &coreListener, &coreEvents, this);
    return roundTrip() ? ConnectResult::Connected : ConnectResult::Failed;
}

// Called with the lock held: a new stream, connected and paused, within the bound.
ConnectResult PipeWireEngine::openStream() {
    dropStream();
    const std::string rate = std::to_string(format.rate);
    const std::string latency = std::to_string(kQuantumFrames) + "/" + rate;
    const std::string quantum = std::to_string(kQuantumFrames);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_APP_NAME,
        pellitra::kAppName, PW_KEY_APP_ID, pellitra::kAppId, PW_KEY_APP_ICON_NAME, pellitra::kAppId,
        PW_KEY_MEDIA_ICON_NAME, pellitra::kAppId, PW_KEY_NODE_LATENCY, latency.c_str(),
        PW_KEY_NODE_FORCE_QUANTUM, quantum.c_str(), PW_KEY_NODE_LOCK_QUANTUM, "true", nullptr);
    stream.reset(pw_stream_new(core.get(), pellitra::kAppName, props));
    if (!stream)
        return ConnectResult::Failed;
    state = PW_STREAM_STATE_UNCONNECTED;
    pw_stream_add_listener(stream.get(), &streamListener, &streamEvents, this);
    fadePending.store(false);
    silenceSent.store(true);
    mode.store(Mode::Silent, std::memory_order_seq_cst);

    spa_audio_info_raw info{};
    info.format = format.sampleBytes == 2 ? SPA_AUDIO_FORMAT_S16_LE : SPA_AUDIO_FORMAT_U8;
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
        return ConnectResult::Failed;
    if (!waitUntil([this] { return ready(); }, kOpenTimeout))
        return ConnectResult::Failed;
    return ConnectResult::Connected;
}

bool PipeWireEngine::Reopen() {
    std::lock_guard guard(*this);
    if (ready())
        return true;
    if (!core || coreFailed) {
        if (newCore() != ConnectResult::Connected)
            return false;
    }
    if (stream && healthy())
        return waitUntil([this] { return ready(); }, kOpenTimeout);
    return openStream() == ConnectResult::Connected;
}

// Called with the lock held: polls what the data thread sets, within the bound.
template <class Done> bool PipeWireEngine::waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kOperationTimeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline || !ready())
            return false;
        unlock();
        std::this_thread::sleep_for(1ms);
        lock();
    }
    return true;
}

bool PipeWireEngine::fadeGiven() {
    return waitFor([this] { return !fadePending.load(std::memory_order_acquire); });
}

// The fade-out given, and the quantum of silence after it, which the graph
// plays in the cycle it is given.
void PipeWireEngine::Drain() {
    std::lock_guard guard(*this);
    if (fadeGiven())
        waitFor([this] { return silenceSent.load(std::memory_order_relaxed); });
}

bool PipeWireEngine::Start(const LoopingBlock& b) {
    std::lock_guard guard(*this);
    enter(Mode::Silent);
    // The start follows the last stop's fade-out. A graph that never takes
    // it gets a new stream, so nothing of it is left to be heard first.
    if (!fadeGiven() && openStream() != ConnectResult::Connected)
        return false;
    if (!ready())
        return false;
    // The data thread is silent and reads no copy: they are ours to fill.
    block = b;
    LoopingBlock own = b;
    for (auto& copy : copies)
        copy.resize(b.length);
    b.Snapshot(copies[0]);
    own.data = reinterpret_cast<const char*>(copies[0].data());
    glide.Start(own);
    playedCopy = 0;
    newest.store(1, std::memory_order_relaxed);
    spareCopy = 2;
    position.store(0, std::memory_order_relaxed);
    silenceSent.store(false, std::memory_order_relaxed);
    mode.store(Mode::Playing, std::memory_order_seq_cst);
    // The server answers, or the start is reported as failed.
    if (streamActive)
        return roundTrip();
    if (pw_stream_set_active(stream.get(), true) < 0)
        return false;
    streamActive = true;
    return roundTrip();
}

// On the interface thread, while playing: the block as it now stands goes
// to the data thread, which takes the newest copy at its next quantum.
void PipeWireEngine::Rewritten() {
    if (mode.load() != Mode::Playing)
        return;
    block.Snapshot(copies[spareCopy]);
    spareCopy = newest.exchange(spareCopy | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

bool PipeWireEngine::Stop() {
    std::lock_guard guard(*this);
    if (mode.load() == Mode::Playing && ramp.frames != 0) {
        // The data thread fades out from the position it has reached, with
        // its own copy: the block is not read again.
        fadeAt = 0;
        fadePending.store(true, std::memory_order_release);
    }
    enter(Mode::Silent);
    // Silent here whatever comes; a server that does not answer is reported.
    return ready() && roundTrip();
}

bool PipeWireEngine::Stats(Figures& stats) {
    std::lock_guard guard(*this);
    stats.underflows = missedCycles.load(std::memory_order_relaxed);
    stats.missedCycles = stats.underflows;
    stats.tlengthBytes = quantumBytes.load(std::memory_order_relaxed);
    if (!ready())
        return false;
    const double frameUsec = 1e6 / format.rate;
    stats.aheadUsec =
        static_cast<std::uint64_t>(frameUsec * static_cast<double>(stats.tlengthBytes) /
                                   static_cast<double>(format.frameBytes));
    pw_time t{};
    if (pw_stream_get_time_n(stream.get(), &t, sizeof t) == 0 && t.rate.denom != 0) {
        // The delay is in the graph's ticks; what the resampler holds is in
        // our own frames.
        const double delay = static_cast<double>(t.delay) * 1e6 * t.rate.num / t.rate.denom;
        stats.sinkUsec = static_cast<std::uint64_t>(std::max(delay, 0.0));
        stats.aheadUsec += static_cast<std::uint64_t>(frameUsec * static_cast<double>(t.buffered));
    }
    return true;
}

} // namespace

std::unique_ptr<Engine> OpenPipeWireEngine(const Format& format, const std::string& remote,
                                           ConnectResult& rc) {
    return Connected<PipeWireEngine>(rc, format, remote);
}

} // namespace pellitra::waveout
