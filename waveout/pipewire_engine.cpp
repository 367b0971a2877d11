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

// What the data thread gives the graph, in one state. The interface thread
// sets Detached, Playing, and at a stop FadingOut or Ended; the data thread
// takes a stop on from there, FadingOut to Ended to Silent, and never undoes
// what the interface thread set meanwhile. Out of Playing and FadingOut the
// block and its copies are not read: a start may fill them anew.
enum class Mode : int {
    Detached,  // the stream is being destroyed or replaced: not to be touched
    Playing,   // the block from its position, fading in from byte 0
    FadingOut, // a stop's fade-out, from where the sound was, from our own copy
    Ended,     // silence, not yet for a whole quantum since the last sound
    Silent,    // a whole quantum of silence followed the last sound: the stream may rest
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
    bool Lost() const override { return lost.load(std::memory_order_relaxed); }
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
    // The data thread's jobs in a quantum, in the order it does them.
    void render(Mode mode);
    void countMissedCycles(std::uint64_t frames, bool playing);
    void takeNewestCopy(std::uint64_t at);
    std::size_t play(std::uint64_t at, unsigned char* out, std::size_t n);
    std::size_t fadeOut(std::uint64_t at, unsigned char* out, std::size_t n);
    void silenceAfter(Mode now, unsigned char* out, std::size_t done, std::size_t n);
    bool moveOn(Mode from, Mode to);
    void onSilenceConfirmed();
    bool healthy() const { return !coreFailed && state != PW_STREAM_STATE_ERROR; }
    bool ready() const {
        return healthy() && stream &&
               (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING);
    }
    // Sleeps on the thread loop's signal until done, within the timeout.
    template <class Ready> bool waitForLoopSignal(Ready done, nanoseconds timeout);
    bool roundTrip();
    ConnectResult newCore();
    ConnectResult openStream();
    void dropStream();
    void dropCore();
    // Leaves once the data thread has seen the mode: no callback still runs
    // under the one before.
    void enter(Mode next);
    // From Playing enters `next`; any other mode stands, a fade-out under
    // way included. Leaves with no callback in flight either way.
    void leavePlaying(Mode next);
    void awaitCallbackOut();
    // Called with the lock held: waits, up to kOperationTimeout, for the
    // fade-out that a stop left to reach the graph.
    bool waitForFadeOut();
    // The data thread signals nothing: looks every millisecond, with the
    // lock let go in between, until done, within kOperationTimeout.
    template <class Done> bool pollEveryMillisecond(Done done);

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
    bool loopRunning = false; // the thread loop's own thread: teardown locks and stops it

    // Under the thread loop's lock.
    bool coreFailed = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    int syncSeq = -1;
    bool synced = false;
    bool streamActive = false;
    // Set on the thread loop when the core or the stream failed, read
    // without the lock; cleared as a new core or stream is made.
    std::atomic<bool> lost{false};

    // Shared with the data thread, which takes no lock. Everything but the
    // atomics is written only while the data thread is outside the callback
    // and will see the mode that the writer set first.
    //
    // Written by the interface thread, with the lock held, and by the data
    // thread's compare-exchange as it takes a stop on; read by the data
    // thread at each callback's start, and with the lock held by the thread
    // loop and the interface thread. Every write and the data thread's load
    // are sequentially consistent, as one half of enter()'s pair with
    // inCallback, which so holds whichever thread wrote the mode last. The
    // interface thread's store publishes what was written before it (at a
    // start the copies, the glide and the position; at a stop fadeAt), and
    // the data thread's load sees it; the data thread's step from FadingOut
    // publishes its last reads of the glide and the copies, which
    // waitForFadeOut()'s acquire sees before a start fills them again.
    std::atomic<Mode> mode{Mode::Detached};
    // Written by the data thread: true before it reads mode, sequentially
    // consistent, so that either it sees the new mode or enter() sees it
    // inside; false when it leaves, a release of what the callback wrote
    // (the glide, fadeAt, playedCopy), acquired by enter()'s load that
    // finds it out. Read by the interface thread alone, in enter().
    std::atomic<bool> inCallback{false};
    LoopingBlock block; // the program's: read on the interface thread alone
    Glide glide;        // the data thread's, but at a start
    std::vector<unsigned char> copies[kCopies];
    // Exchanged by both threads, acquire-release each way: the interface
    // thread's (Rewritten) releases the copy it just filled and acquires
    // the one handed back; the data thread's acquires that copy and releases
    // its last reads of the one it hands back. The data thread's load only
    // looks for kFresh (acquire, where the exchange's own would do); the
    // store at a start is relaxed, published by the mode's store.
    std::atomic<unsigned> newest{1};
    unsigned playedCopy = 0; // the data thread's
    unsigned spareCopy = 2;  // the interface thread's
    // The data thread's, which writes and reads it relaxed; the interface
    // thread sets it to 0 at a start, published by the mode's store.
    std::atomic<std::uint64_t> position{0};
    std::size_t fadeAt = 0; // bytes of a stop's fade-out given so far, from position
    std::uint64_t lastTicks = 0;
    std::uint64_t cycleTicks = 0; // the graph's ticks in the last cycle we played
    // Counts, written by the data thread and read by Stats on the interface
    // thread, relaxed: each is a figure alone and publishes nothing.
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
            engine->lost = true;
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
        if (now == PW_STREAM_STATE_ERROR)
            engine->lost = true;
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
    countMissedCycles(frames, playing);

    std::size_t done = 0;
    const std::uint64_t at = position.load(std::memory_order_relaxed);
    if (playing) {
        takeNewestCopy(at);
        done = play(at, out, n);
    } else if (now == Mode::FadingOut) {
        done = fadeOut(at, out, n);
    }
    silenceAfter(now, out, done, n);

    d.chunk->offset = 0;
    d.chunk->stride = static_cast<std::int32_t>(stride);
    d.chunk->size = static_cast<std::uint32_t>(n);
    quantumBytes.store(static_cast<std::uint32_t>(n), std::memory_order_relaxed);
    pw_stream_queue_buffer(s, b);
}

// The graph's clock moves by one cycle from each call to the next; a jump
// by more is a cycle that ran without us.
void PipeWireEngine::countMissedCycles(std::uint64_t frames, bool playing) {
    pw_time t{};
    if (pw_stream_get_time_n(stream.get(), &t, sizeof t) == 0 && t.rate.denom != 0 &&
        t.rate.num != 0) {
        if (playing && cycleTicks != 0 && t.ticks > lastTicks + cycleTicks + cycleTicks / 2)
            missedCycles.fetch_add((t.ticks - lastTicks + cycleTicks / 2) / cycleTicks - 1,
                                   std::memory_order_relaxed);
        lastTicks = t.ticks;
        cycleTicks =
            playing ? frames * t.rate.denom / (t.rate.num * std::uint64_t{format.rate}) : 0;
    }
}

// A change is heard from the quantum at `at` on, gliding in from the sound
// that was playing; the old copy is read before it is handed back.
void PipeWireEngine::takeNewestCopy(std::uint64_t at) {
    if (newest.load(std::memory_order_acquire) & kFresh) {
        glide.HoldSoundFrom(at);
        playedCopy = newest.exchange(playedCopy, std::memory_order_acq_rel) & ~kFresh;
        glide.GlideTo(reinterpret_cast<const char*>(copies[playedCopy].data()));
    }
}

// The block's quantum from `at`, gliding where a change is under way;
// marks the header done in the quantum that plays its last byte.
std::size_t PipeWireEngine::play(std::uint64_t at, unsigned char* out, std::size_t n) {
    glide.Render(at, out, n);
    position.store(at + n, std::memory_order_relaxed);
    const LoopingBlock& played = glide.Block();
    if (played.Finished(at + n) && !played.Finished(at))
        played.PlayedOut();
    return n;
}

// A stop: the sound goes on from where it was, ramped down. Returns the
// bytes of the fade-out given, silence after them left to the caller.
std::size_t PipeWireEngine::fadeOut(std::uint64_t at, unsigned char* out, std::size_t n) {
    const std::size_t done = std::min(n, ramp.Bytes() - fadeAt);
    glide.Render(at + fadeAt, out, done);
    ramp.FadeOut(fadeAt, out, done);
    fadeAt += done;
    if (done < n || fadeAt == ramp.Bytes())
        moveOn(Mode::FadingOut, Mode::Ended);
    return done;
}

// Silence after the first `done` bytes. A quantum that is silence from its
// first byte: what the graph holds of us now is silence, so the stream may rest.
void PipeWireEngine::silenceAfter(Mode now, unsigned char* out, std::size_t done, std::size_t n) {
    std::memset(out + done, format.silence, n - done);
    if (done == 0 && now == Mode::Ended && moveOn(Mode::Ended, Mode::Silent))
        pw_loop_signal_event(pw_thread_loop_get_loop(loop.get()), silenceEvent);
}

// The data thread's step of a stop; false, and the mode left be, where the
// interface thread has set another since the callback read it.
bool PipeWireEngine::moveOn(Mode from, Mode to) {
    return mode.compare_exchange_strong(from, to, std::memory_order_seq_cst,
                                        std::memory_order_relaxed);
}

// On the thread loop, with its lock. The stream rests only once it has given
// the graph silence, so a start never finds our old bytes there; until then
// it stays active and gives silence.
void PipeWireEngine::onSilenceConfirmed() {
    if (mode.load() == Mode::Silent && streamActive && stream && ready()) {
        pw_stream_set_active(stream.get(), false);
        streamActive = false;
    }
}

void PipeWireEngine::enter(Mode next) {
    mode.store(next, std::memory_order_seq_cst);
    awaitCallbackOut();
}

// Only the interface thread sets Playing or leaves it, so the mode read here
// is still the mode when it is left.
void PipeWireEngine::leavePlaying(Mode next) {
    if (mode.load() != Mode::Playing) {
        awaitCallbackOut();
        return;
    }
    fadeAt = 0;
    enter(next);
}

void PipeWireEngine::awaitCallbackOut() {
    // A callback copies at most one quantum: the wait is that long, however
    // late the data thread is woken, and no longer.
    while (inCallback.load(std::memory_order_seq_cst))
        sched_yield();
}

PipeWireEngine::~PipeWireEngine() {
    if (!loop)
        return;
    if (loopRunning) {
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
template <class Ready> bool PipeWireEngine::waitForLoopSignal(Ready done, nanoseconds timeout) {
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
    return waitForLoopSignal([this] { return synced; }, kOperationTimeout);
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
    loopRunning = true;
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
    lost = false;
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
    lost = coreFailed;
    pw_stream_add_listener(stream.get(), &streamListener, &streamEvents, this);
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
    if (!waitForLoopSignal([this] { return ready(); }, kOpenTimeout))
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
        return waitForLoopSignal([this] { return ready(); }, kOpenTimeout);
    return openStream() == ConnectResult::Connected;
}

// Called with the lock held; leaves early if the stream is not ready.
template <class Done> bool PipeWireEngine::pollEveryMillisecond(Done done) {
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

bool PipeWireEngine::waitForFadeOut() {
    return pollEveryMillisecond(
        [this] { return mode.load(std::memory_order_acquire) != Mode::FadingOut; });
}

// The fade-out given, and the quantum of silence after it, which the graph
// plays in the cycle it is given.
void PipeWireEngine::Drain() {
    std::lock_guard guard(*this);
    if (waitForFadeOut())
        pollEveryMillisecond(
            [this] { return mode.load(std::memory_order_relaxed) == Mode::Silent; });
}

bool PipeWireEngine::Start(const LoopingBlock& b) {
    std::lock_guard guard(*this);
    leavePlaying(Mode::Ended);
    // The start follows the last stop's fade-out. A graph that never takes
    // it gets a new stream, so nothing of it is left to be heard first.
    if (!waitForFadeOut() && openStream() != ConnectResult::Connected)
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
    // The data thread fades out from the position it has reached, with its
    // own copy: the block is not read again.
    leavePlaying(ramp.frames != 0 ? Mode::FadingOut : Mode::Ended);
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
        stats.cycleNs = t.now;
    }
    return true;
}

} // namespace

std::unique_ptr<Engine> OpenPipeWireEngine(const Format& format, const std::string& remote,
                                           ConnectResult& rc) {
    return Connected<PipeWireEngine>(rc, format, remote);
}

} // namespace pellitra::waveout
