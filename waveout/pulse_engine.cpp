// The PulseAudio protocol engine: a deep buffer on the server, written again
// from just ahead of the play position whenever the block changes.

#include "platform/appinfo.h"
#include "platform/failpoint.h"
#include "waveout/engine.h"
#include "waveout/handle.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace pellitra::waveout {

namespace {

using std::chrono::microseconds;

// The latency asked of the server, from our write to the ear: a stall of
// the desktop shorter than what it holds never empties the stream, and a
// rewrite of the block does not wait for it to drain (docs/PERFORMANCE.md).
constexpr pa_usec_t kBufferDepth = 1000000;
// Asked to refill this much at a time: two wake-ups a second, and still
// half a second held. The server sets the sink's own latency to half of
// what remains, 20 ms: how late a start is heard, how soon a change is,
// and how often the sink wakes, most of the server's CPU time
// (docs/PERFORMANCE.md).
constexpr pa_usec_t kRefill = 480000;
// A change, a fade or a start is written from where the sink has not yet
// taken anything, allowing this long for our write to land. Written where
// the sink had taken it, it would be heard from wherever the server could
// rewind the sink to, not from where it began: a glide or a ramp cut, a
// click. A change allows less, to be heard sooner; a ramp that lands late
// is cut from its very first frame.
constexpr pa_usec_t kRewriteMargin = 5000;
constexpr pa_usec_t kUntakenMargin = 10000;
// Bytes of the first write of a stretch that the sink takes soon (a start,
// a fade, a rewrite): made and sent before the rest is made. The rest, and
// a refill far ahead of the play position, go in writes as large as the
// memory pool gives: each write costs a wake-up on both sides.
constexpr std::size_t kSoonWrite = 4096;
constexpr std::size_t kAnySize = std::numeric_limits<std::size_t>::max();
// After a stop's fade-out is written, the stream is corked this long after
// the fade has reached the ear, in case the estimate of the play position
// was short.
constexpr pa_usec_t kCorkMargin = 50000;

using Context = HandlePtr<pa_context, pa_context_unref>;
using Operation = HandlePtr<pa_operation, pa_operation_unref>;
using Proplist = HandlePtr<pa_proplist, pa_proplist_free>;

Proplist identity() {
    Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, pellitra::kAppName);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, pellitra::kAppId);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, pellitra::kAppId);
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_ICON_NAME, pellitra::kAppId);
    return props;
}

class PulseEngine final : public Engine {
public:
    explicit PulseEngine(const Format& format);
    ~PulseEngine() override;
    PulseEngine(const PulseEngine&) = delete;
    PulseEngine& operator=(const PulseEngine&) = delete;

    ConnectResult Connect();

    const char* Name() const override { return "pulseaudio"; }
    bool Reopen() override;
    bool Start(const LoopingBlock& block) override;
    bool Stop() override;
    bool Alive() override;
    void Rewritten() override;
    void Drain() override;
    bool Stats(Figures& stats) override;

    void lock() { pa_threaded_mainloop_lock(loop.get()); }
    void unlock() { pa_threaded_mainloop_unlock(loop.get()); }
    void signal() { pa_threaded_mainloop_signal(loop.get(), 0); }

    // Main loop callbacks, with the lock held.
    void OnWrite(std::size_t nbytes);
    void OnUnderflow();
    void OnRewriteTiming(bool answered);
    void OnFadedOut();

private:
    struct Completion {
        PulseEngine* engine;
        bool done = false;
        bool ok = false;
    };
    // Keeps the operation until its result is in; if we give up first, the
    // callback is cancelled so it never reaches the Completion on our stack.
    struct Pending {
        Operation op;
        Completion* completion;
        ~Pending() {
            if (op && !completion->done)
                pa_operation_cancel(op.get());
        }
    };
    static void onSuccess(pa_stream*, int success, void* userdata);

    bool healthy() const;
    bool streamReady() const {
        return stream && pa_stream_get_state(stream.get()) == PA_STREAM_READY &&
               pa_context_get_state(context.get()) == PA_CONTEXT_READY;
    }
    template <class Ready> bool waitUntil(Ready ready, microseconds timeout);
    bool newContext();
    ConnectResult openStream();
    void drop();
    void detachStream();
    pa_buffer_attr bufferAttr() const;
    enum class StreamOp { Flush, Cork, Uncork, Timing };
    pa_operation* begin(StreamOp op, Completion* done);
    bool runInOrder(StreamOp first, StreamOp second);
    bool run(StreamOp op);
    // False when the server would not take it all.
    template <class Fill>
    bool writeAt(std::int64_t from, std::size_t n, std::size_t first, Fill fill);
    void writeRange(std::int64_t from, std::size_t n, std::size_t first = kSoonWrite);
    void requestRewrite();
    // With the lock held, from a fresh timing answer: the first stream index
    // that the sink has surely not taken when a write sent now lands, if it
    // lands within the margin.
    std::int64_t untaken(const pa_timing_info& ti, pa_usec_t margin = kUntakenMargin) const;
    // Whether the fade-out is written; not placed (without the timing to
    // place it) is not the same as placed and not taken.
    enum class Fade { Written, NotPlaced, NotWritten };
    Fade fadeOut();
    bool startAfterFadeOut(const LoopingBlock& b);
    // A test's stand-in for a thread run late: held where a start has been
    // placed and is not yet written.
    static void holdIfAsked() {
        if (pellitra::failpoint::Take(pellitra::failpoint::Call::StartHold))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    void play(const LoopingBlock& b);
    void cancelFadeTimer();
    // With the lock held: a block all written may be less than the server
    // waits for before it plays.
    void triggerShortBlock() {
        if (glide.Block().Finished(
                static_cast<std::uint64_t>(std::max<std::int64_t>(writeIndex - origin, 0))))
            pa_operation_unref(pa_stream_trigger(stream.get(), nullptr, nullptr));
    }
    std::int64_t bytes(pa_usec_t usec) const {
        return static_cast<std::int64_t>(pa_usec_to_bytes(usec, &sampleSpec));
    }

    Format format;
    Ramp ramp;
    pa_sample_spec sampleSpec{};
    HandlePtr<pa_threaded_mainloop, pa_threaded_mainloop_free> loop{pa_threaded_mainloop_new()};
    Context context;
    HandlePtr<pa_stream, pa_stream_unref> stream;
    bool started = false;

    // Play state, under the main loop's lock. Byte n of the block's output
    // sits at stream index origin + n. The stream is written from our own
    // copies of the block: the one heard, and the newest, taken when the
    // program changed the block and heard from the next rewrite on.
    LoopingBlock block;
    Glide glide;
    std::vector<unsigned char> heardCopy;
    std::vector<unsigned char> newestCopy;
    bool changed = false;
    bool active = false;
    std::int64_t origin = 0;
    std::int64_t writeIndex = 0;
    Operation rewriteTiming; // in flight while a rewrite waits for the play position
    std::uint64_t underflows = 0;
    // A stop's fade-out, written and still to be heard: the stream is
    // corked when the timer rings, and a start meanwhile follows fadeEnd.
    pa_time_event* fadeTimer = nullptr;
    std::int64_t fadeEnd = 0;
};

PulseEngine::PulseEngine(const Format& f) : format(f), ramp(f.FadeRamp()), glide(ramp) {
    sampleSpec.format = f.sampleBytes == 2 ? PA_SAMPLE_S16LE : PA_SAMPLE_U8;
    sampleSpec.rate = f.rate;
    sampleSpec.channels = f.channels;
}

PulseEngine::~PulseEngine() {
    if (!loop)
        return;
    if (started)
        lock();
    drop();
    if (started) {
        unlock();
        pa_threaded_mainloop_stop(loop.get());
    }
}

void PulseEngine::onSuccess(pa_stream*, int success, void* userdata) {
    auto* c = static_cast<Completion*>(userdata);
    c->done = true;
    c->ok = success != 0;
    c->engine->signal();
}

// Called with the lock held, if the loop runs: lets go of the stream and the
// context, so that no callback of theirs reaches us again.
void PulseEngine::drop() {
    cancelFadeTimer();
    if (rewriteTiming)
        pa_operation_cancel(rewriteTiming.get());
    rewriteTiming.reset();
    detachStream();
    if (context) {
        pa_context_set_state_callback(context.get(), nullptr, nullptr);
        pa_context_disconnect(context.get());
    }
    stream.reset();
    context.reset();
}

// With the lock held: no callback of the stream reaches us again.
void PulseEngine::detachStream() {
    if (!stream)
        return;
    pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
    pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
    pa_stream_set_underflow_callback(stream.get(), nullptr, nullptr);
    pa_stream_disconnect(stream.get());
}

bool PulseEngine::healthy() const {
    if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())))
        return false;
    return !stream || PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()));
}

// Called with the lock held. Leaves when ready, when the server or stream
// fails, or when the timeout passes, whichever comes first.
template <class Ready> bool PulseEngine::waitUntil(Ready ready, microseconds timeout) {
    struct Alarm {
        PulseEngine* engine;
        bool rang = false;
    } alarm{this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(timeout.count()));
    pa_time_event* timer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* a = static_cast<Alarm*>(userdata);
            a->rang = true;
            a->engine->signal();
        },
        &alarm);
    while (!ready() && healthy() && !alarm.rang)
        pa_threaded_mainloop_wait(loop.get());
    api->time_free(timer);
    return ready();
}

ConnectResult PulseEngine::Connect() {
    if (!loop)
        return ConnectResult::NoServer;
    // Connecting first finds a missing server before any thread is started.
    if (!newContext())
        return ConnectResult::NoServer;
    if (pa_threaded_mainloop_start(loop.get()) < 0)
        return ConnectResult::NoServer;
    started = true;
    std::lock_guard guard(*this);
    return openStream();
}

// Called with the lock held, if the loop runs. A new context in place of any
// old one, connecting.
bool PulseEngine::newContext() {
    drop();
    const Proplist props = identity();
    context.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop.get()),
                                               pellitra::kAppName, props.get()));
    if (!context)
        return false;
    pa_context_set_state_callback(
        context.get(), [](pa_context*, void* self) { static_cast<PulseEngine*>(self)->signal(); },
        this);
    // No autospawn: a missing server is reported, not started behind the user's back.
    return pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

// Called with the lock held: once the context is ready, a new stream, each
// within its bound.
ConnectResult PulseEngine::openStream() {
    const auto contextReady = [this] {
        return pa_context_get_state(context.get()) == PA_CONTEXT_READY;
    };
    if (!waitUntil(contextReady, kOpenTimeout))
        return ConnectResult::NoServer;

    detachStream();
    const Proplist props = identity();
    stream.reset(pa_stream_new_with_proplist(context.get(), pellitra::kAppName, &sampleSpec,
                                             nullptr, props.get()));
    if (!stream)
        return ConnectResult::Failed;
    pa_stream_set_state_callback(
        stream.get(), [](pa_stream*, void* self) { static_cast<PulseEngine*>(self)->signal(); },
        this);
    pa_stream_set_write_callback(
        stream.get(),
        [](pa_stream*, std::size_t n, void* self) { static_cast<PulseEngine*>(self)->OnWrite(n); },
        this);
    pa_stream_set_underflow_callback(
        stream.get(),
        [](pa_stream*, void* self) { static_cast<PulseEngine*>(self)->OnUnderflow(); }, this);
    const pa_buffer_attr attr = bufferAttr();
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream.get(), nullptr, &attr, flags, nullptr, nullptr) < 0)
        return ConnectResult::Failed;
    if (!waitUntil([this] { return streamReady(); }, kOpenTimeout))
        return ConnectResult::Failed;
    return ConnectResult::Connected;
}

// After the server has gone away, as when the user restarts it, the old
// context is dead for good: a new one is the only way back, and the handle
// the program holds stays the same. A context that came up after its stream
// gave up waiting gets its stream now.
bool PulseEngine::Reopen() {
    std::lock_guard guard(*this);
    if (streamReady())
        return true;
    active = false;
    cancelFadeTimer();
    if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get()))) {
        if (!newContext())
            return false;
    }
    if (stream && PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get())))
        return waitUntil([this] { return streamReady(); }, kOpenTimeout);
    return openStream() == ConnectResult::Connected;
}

pa_buffer_attr PulseEngine::bufferAttr() const {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferDepth, &sampleSpec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRefill, &sampleSpec));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

pa_operation* PulseEngine::begin(StreamOp op, Completion* done) {
    pa_stream* s = stream.get();
    switch (op) {
    case StreamOp::Flush:
        return pa_stream_flush(s, onSuccess, done);
    case StreamOp::Cork:
        return pa_stream_cork(s, 1, onSuccess, done);
    case StreamOp::Uncork:
        return pa_stream_cork(s, 0, onSuccess, done);
    case StreamOp::Timing:
        return pa_stream_update_timing_info(s, onSuccess, done);
    }
    return nullptr;
}

// Called with the lock held. Two stream operations queued in the order
// given, and both waited for within one bound.
bool PulseEngine::runInOrder(StreamOp first, StreamOp second) {
    if (!streamReady())
        return false;
    Completion done[2]{{this}, {this}};
    Pending ops[2]{{nullptr, &done[0]}, {nullptr, &done[1]}};
    const StreamOp order[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        ops[k].op.reset(begin(order[k], &done[k]));
        if (!ops[k].op)
            return false;
    }
    waitUntil([&] { return done[0].done && done[1].done; }, kOperationTimeout);
    return done[0].ok && done[1].ok;
}

// Called with the lock held: one stream operation, waited for within the bound.
bool PulseEngine::run(StreamOp op) {
    if (!streamReady())
        return false;
    Completion done{this};
    const Pending pending{Operation(begin(op, &done)), &done};
    if (!pending.op)
        return false;
    waitUntil([&] { return done.done; }, kOperationTimeout);
    return done.ok;
}

// With the lock held: stream indexes [from, from + n), each piece at its own
// index, so what the server held there is replaced, the first write at
// most `first` bytes. fill(index, out, n) gives the bytes for the stream
// indexes from index on.
template <class Fill>
bool PulseEngine::writeAt(std::int64_t from, std::size_t n, std::size_t first, Fill fill) {
    n -= n % format.frameBytes;
    while (n > 0) {
        void* out = nullptr;
        std::size_t chunk = std::min(n, first);
        first = kAnySize;
        if (pa_stream_begin_write(stream.get(), &out, &chunk) < 0 || out == nullptr)
            return false;
        chunk = std::min(chunk, n);
        chunk -= chunk % format.frameBytes;
        if (chunk == 0) {
            pa_stream_cancel_write(stream.get());
            return false;
        }
        fill(from, static_cast<unsigned char*>(out), chunk);
        if (pa_stream_write(stream.get(), out, chunk, nullptr, from, PA_SEEK_ABSOLUTE) < 0)
            return false;
        from += static_cast<std::int64_t>(chunk);
        writeIndex = std::max(writeIndex, from);
        n -= chunk;
    }
    return true;
}

// With the lock held: the block's output, fading in from byte 0, at its
// stream indexes; silence before its origin.
void PulseEngine::writeRange(std::int64_t from, std::size_t n, std::size_t first) {
    // A finite block is written to its end and no further, so the stream
    // runs dry when it has played, which is how its end is known.
    if (const std::uint64_t total = glide.Block().total; total != 0) {
        const std::int64_t end = origin + static_cast<std::int64_t>(total);
        n = static_cast<std::size_t>(
            std::clamp<std::int64_t>(end - from, 0, static_cast<std::int64_t>(n)));
    }
    writeAt(from, n, first, [this](std::int64_t at, unsigned char* out, std::size_t chunk) {
        const std::size_t before =
            at < origin ? std::min(chunk, static_cast<std::size_t>(origin - at)) : 0;
        std::memset(out, format.silence, before);
        const auto index =
            static_cast<std::uint64_t>(at + static_cast<std::int64_t>(before) - origin);
        glide.Render(index, out + before, chunk - before);
    });
}

void PulseEngine::OnWrite(std::size_t nbytes) {
    // Stopped: the server's requests wait until the next start fills it.
    if (active)
        writeRange(writeIndex, nbytes, kAnySize);
}

// A finite block that was all written runs the stream dry when it has
// played: that is its end, not a dropout.
void PulseEngine::OnUnderflow() {
    if (!active)
        return;
    if (glide.Block().Finished(static_cast<std::uint64_t>(writeIndex - origin))) {
        glide.Block().PlayedOut();
        return;
    }
    ++underflows;
}

std::int64_t PulseEngine::untaken(const pa_timing_info& ti, pa_usec_t margin) const {
    // The sink takes the next stretch when what it rendered has played out;
    // if that comes before our write lands, it takes up to its latency more.
    const pa_usec_t trip = pa_timeval_age(&ti.timestamp) + margin;
    std::int64_t at = ti.read_index + bytes(trip);
    if (ti.sink_usec <= trip)
        at += bytes(std::max(ti.configured_sink_usec, ti.sink_usec));
    return at;
}

void PulseEngine::cancelFadeTimer() {
    if (fadeTimer != nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
        api->time_free(fadeTimer);
        fadeTimer = nullptr;
    }
}

// On the main loop, with its lock: the fade-out has been heard.
void PulseEngine::OnFadedOut() {
    cancelFadeTimer();
    signal();
    if (active || !streamReady())
        return;
    pa_operation_unref(pa_stream_cork(stream.get(), 1, nullptr, nullptr));
    pa_operation_unref(pa_stream_flush(stream.get(), nullptr, nullptr));
}

bool PulseEngine::Alive() {
    std::lock_guard guard(*this);
    return streamReady();
}

void PulseEngine::Drain() {
    std::lock_guard guard(*this);
    if (fadeTimer != nullptr)
        waitUntil([this] { return fadeTimer == nullptr; }, kOperationTimeout);
}

// A stop's fade-out is still playing: the start follows it, or the stretch
// the sink has already taken, whichever is later. True once the server
// says the sink had not reached the start when it was written.
bool PulseEngine::startAfterFadeOut(const LoopingBlock& b) {
    if (!run(StreamOp::Timing))
        return false;
    const pa_timing_info* ti = pa_stream_get_timing_info(stream.get());
    if (ti == nullptr || ti->read_index_corrupt)
        return false;
    play(b);
    origin = std::max(fadeEnd, untaken(*ti));
    origin -= origin % static_cast<std::int64_t>(format.frameBytes);
    active = true;
    holdIfAsked();
    const std::int64_t depth = bytes(kBufferDepth);
    const std::int64_t from = std::min(origin, writeIndex);
    writeRange(from, static_cast<std::size_t>(std::max(writeIndex, origin + depth) - from));
    triggerShortBlock();
    // However late this thread ran between the answer and the write, the
    // answer to a question sent after the write says where the sink was
    // when the write was taken.
    if (!run(StreamOp::Timing))
        return false;
    ti = pa_stream_get_timing_info(stream.get());
    return ti != nullptr && !ti->read_index_corrupt && ti->read_index <= origin;
}

bool PulseEngine::Start(const LoopingBlock& b) {
    std::lock_guard guard(*this);
    active = false;
    if (fadeTimer != nullptr && streamReady()) {
        cancelFadeTimer();
        if (startAfterFadeOut(b))
            return true;
        // Cut: the sink had taken its start before it landed. Made again,
        // corked, from silence.
        active = false;
    }
    // Drop what the server held and learn the index it now writes at.
    if (!runInOrder(StreamOp::Flush, StreamOp::Timing))
        return false;
    const pa_timing_info* ti = pa_stream_get_timing_info(stream.get());
    if (ti == nullptr || ti->write_index_corrupt)
        return false;
    play(b);
    // Uncorking rewinds the sink over what it already rendered, but a
    // recording of the sink has that stretch already: silence in it, and
    // byte 0 after it, keep the start whole for every listener.
    const pa_usec_t rendered = std::max(ti->sink_usec, ti->configured_sink_usec);
    std::size_t lead = pa_usec_to_bytes(rendered, &sampleSpec);
    lead -= lead % format.frameBytes;
    writeIndex = ti->write_index;
    origin = writeIndex + static_cast<std::int64_t>(lead);
    active = true;
    holdIfAsked();
    const std::size_t depth = pa_usec_to_bytes(kBufferDepth, &sampleSpec);
    writeRange(writeIndex,
               std::max(std::min(pa_stream_writable_size(stream.get()), 2 * depth), depth));
    if (!run(StreamOp::Uncork))
        return false;
    triggerShortBlock();
    return true;
}

// With the lock held, while active: what would play from the first index
// the sink has surely not taken is written again ramped down, and silence
// after it, so the sound ends there. The stream is corked once it is heard.
PulseEngine::Fade PulseEngine::fadeOut() {
    if (!run(StreamOp::Timing))
        return Fade::NotPlaced;
    const pa_timing_info* ti = pa_stream_get_timing_info(stream.get());
    if (ti == nullptr || ti->read_index_corrupt)
        return Fade::NotPlaced;
    // From what the sink has not yet taken: a ramp written behind it would
    // reach a recording of the sink, which has that stretch already, cut.
    std::int64_t from = std::clamp(untaken(*ti), origin, writeIndex);
    from -= (from - origin) % static_cast<std::int64_t>(format.frameBytes);
    const auto fadeBytes = static_cast<std::int64_t>(ramp.Bytes());
    fadeEnd = from + fadeBytes;
    const auto fill = [this, from](std::int64_t at, unsigned char* out, std::size_t chunk) {
        if (static_cast<std::size_t>(at - from) >= ramp.Bytes()) {
            std::memset(out, format.silence, chunk); // past the ramp
            return;
        }
        glide.Render(static_cast<std::uint64_t>(at - origin), out, chunk);
        ramp.FadeOut(static_cast<std::uint64_t>(at - from), out, chunk);
    };
    if (pellitra::failpoint::Take(pellitra::failpoint::Call::FadeWrite) ||
        !writeAt(from, static_cast<std::size_t>(std::max(writeIndex, fadeEnd) - from), kSoonWrite,
                 fill))
        return Fade::NotWritten;
    // Heard once the sink has played what it holds and the fade.
    const pa_usec_t ahead = pa_bytes_to_usec(
        static_cast<std::uint64_t>(std::max<std::int64_t>(fadeEnd - ti->read_index, 0)),
        &sampleSpec);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, ti->sink_usec + ahead + kCorkMargin);
    fadeTimer = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            static_cast<PulseEngine*>(self)->OnFadedOut();
        },
        this);
    return fadeTimer != nullptr ? Fade::Written : Fade::NotPlaced;
}

bool PulseEngine::Stop() {
    std::lock_guard guard(*this);
    const bool wasActive = active;
    if (rewriteTiming)
        pa_operation_cancel(rewriteTiming.get());
    rewriteTiming.reset();
    // Stopped already, with the last stop's fade-out still to be heard:
    // it plays on, and is corked when its timer rings.
    if (!wasActive && fadeTimer != nullptr && streamReady())
        return true;
    cancelFadeTimer();
    const Fade fade = wasActive && ramp.frames != 0 && streamReady() ? fadeOut() : Fade::NotPlaced;
    // From here on nothing reads the block: the write callback and the
    // rewrites run under this lock and look at active first.
    active = false;
    if (fade == Fade::Written)
        return true;
    // Without its fade-out the server may hold a second of the tone at full
    // level: it goes at once, and a fade that was not taken fails the stop.
    const bool cut = runInOrder(StreamOp::Cork, StreamOp::Flush);
    return cut && fade != Fade::NotWritten;
}

// With the lock held: b from its byte 0, from a copy of it taken now.
void PulseEngine::play(const LoopingBlock& b) {
    block = b;
    b.Snapshot(heardCopy);
    LoopingBlock own = b;
    own.data = reinterpret_cast<const char*>(heardCopy.data());
    glide.Start(own);
    changed = false;
}

// The block is copied now; the play position is learnt from the server, and
// the rewrite follows from its answer. Changes that come while one is asked
// for join it: the newest copy is the one heard.
void PulseEngine::Rewritten() {
    std::lock_guard guard(*this);
    if (!active)
        return;
    block.Snapshot(newestCopy);
    changed = true;
    requestRewrite();
}

void PulseEngine::requestRewrite() {
    if (!active || !streamReady())
        return;
    if (rewriteTiming)
        return; // its answer writes the newest copy
    rewriteTiming.reset(pa_stream_update_timing_info(
        stream.get(),
        [](pa_stream*, int success, void* self) {
            static_cast<PulseEngine*>(self)->OnRewriteTiming(success != 0);
        },
        this));
}

void PulseEngine::OnRewriteTiming(bool answered) {
    rewriteTiming.reset();
    if (!active)
        return;
    const pa_timing_info* ti = pa_stream_get_timing_info(stream.get());
    if (pellitra::failpoint::Take(pellitra::failpoint::Call::RewriteTiming))
        answered = false;
    // Without the play position the change would wait for the buffer to
    // come round: ask again until an answer lands or the stream is gone.
    if (!answered || ti == nullptr || ti->read_index_corrupt) {
        requestRewrite();
        return;
    }
    std::int64_t from = std::clamp(untaken(*ti, kRewriteMargin), origin, writeIndex);
    from -= (from - origin) % static_cast<std::int64_t>(format.frameBytes);
    if (changed) {
        // Heard from here on, gliding in from what the server holds there.
        from = origin + static_cast<std::int64_t>(
                            glide.HoldSoundFrom(static_cast<std::uint64_t>(from - origin)));
        std::swap(heardCopy, newestCopy);
        glide.GlideTo(reinterpret_cast<const char*>(heardCopy.data()));
        changed = false;
    }
    writeRange(from, static_cast<std::size_t>(writeIndex - from));
}

bool PulseEngine::Stats(Figures& stats) {
    std::lock_guard guard(*this);
    stats.underflows = underflows;
    if (!streamReady())
        return false;
    // Timing is fetched on demand rather than polled all the time while playing.
    Completion updated{this};
    const Pending update{Operation(begin(StreamOp::Timing, &updated)), &updated};
    if (update.op)
        waitUntil([&] { return updated.done; }, kOperationTimeout);
    if (const pa_timing_info* ti = pa_stream_get_timing_info(stream.get());
        ti != nullptr && !ti->read_index_corrupt && !ti->write_index_corrupt) {
        const std::int64_t held = std::max<std::int64_t>(ti->write_index - ti->read_index, 0);
        stats.aheadUsec = pa_bytes_to_usec(static_cast<std::uint64_t>(held), &sampleSpec);
        stats.sinkUsec = ti->sink_usec;
    }
    if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(stream.get()))
        stats.tlengthBytes = attr->tlength;
    return true;
}

} // namespace

std::unique_ptr<Engine> OpenPulseEngine(const Format& format, ConnectResult& rc) {
    return Connected<PulseEngine>(rc, format);
}

} // namespace pellitra::waveout
