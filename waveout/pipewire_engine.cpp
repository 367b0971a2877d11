// The PipeWire engine: a stream whose process callback copies one quantum
// from the block on the real-time data thread, at the graph's own pace; the
// modes of a start and a stop, and the figures.

#include "waveout/copy_handoff.h"
#include "waveout/engine.h"
#include "waveout/pipewire_connection.h"

#include <pipewire/pipewire.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace pellitra::waveout {

namespace {

// Frames a cycle we hold the graph at while we play: a level meter's 10 ms
// request would otherwise pull it to 256 frames and back, and a node moved
// between quanta under load misses cycles (docs/PERFORMANCE.md).
constexpr std::uint32_t kQuantumFrames = 1024;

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

class PipeWireEngine final : public Engine, PipeWireStreamListener {
public:
    PipeWireEngine(const Format& format, std::string remote);
    ~PipeWireEngine() override;
    PipeWireEngine(const PipeWireEngine&) = delete;
    PipeWireEngine& operator=(const PipeWireEngine&) = delete;

    ConnectResult Connect() { return server.Connect(); }

    const char* Name() const override { return "pipewire"; }
    bool Reopen() override;
    bool Start(const LoopingBlock& block) override;
    bool Stop() override;
    bool Alive() override {
        std::lock_guard guard(server);
        return server.Ready();
    }
    bool Lost() const override { return server.Lost(); }
    std::string Refusal() override { return KeptRefusal(server); }
    void Rewritten() override;
    void Drain() override;
    bool Stats(Figures& stats) override;

private:
    void OnProcess() override;
    void OnStreamGoing() override { enter(Mode::Detached); }
    void OnStreamMade() override { mode.store(Mode::Silent, std::memory_order_seq_cst); }
    void OnWoken() override;

    // The data thread's jobs in a quantum, in the order it does them.
    void render(Mode mode);
    void countMissedCycles(std::uint64_t frames, bool playing);
    void takeNewestCopy(std::uint64_t at);
    std::size_t play(std::uint64_t at, unsigned char* out, std::size_t n);
    std::size_t fadeOut(std::uint64_t at, unsigned char* out, std::size_t n);
    void silenceAfter(Mode now, unsigned char* out, std::size_t done, std::size_t n);
    bool moveOn(Mode from, Mode to);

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

    Format format;
    Ramp ramp;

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
    // (the glide, fadeAt, the copy it took), acquired by enter()'s load that
    // finds it out. Read by the interface thread alone, in enter().
    std::atomic<bool> inCallback{false};
    LoopingBlock block; // the program's: read on the interface thread alone
    Glide glide;        // the data thread's, but at a start
    // Filled by the interface thread at a start and at each change, taken by
    // the data thread at its next quantum.
    CopyHandoff copies;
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

    // Last: it calls the members above until it is closed.
    PipeWireConnection server;
};

PipeWireEngine::PipeWireEngine(const Format& f, std::string remote)
    : format(f), ramp(f.FadeRamp()), glide(ramp),
      server(*this, f, kQuantumFrames, std::move(remote)) {}

PipeWireEngine::~PipeWireEngine() {
    // Before any member goes: neither thread of the server calls us again.
    server.Close();
}

// On the real-time data thread. Paired with enter(): either it sees us
// inside, or we see the mode it set.
void PipeWireEngine::OnProcess() {
    inCallback.store(true, std::memory_order_seq_cst);
    const Mode now = mode.load(std::memory_order_seq_cst);
    if (now != Mode::Detached)
        render(now);
    inCallback.store(false, std::memory_order_release);
}

// Takes a buffer, fills one quantum of it (the block with a fade's gain, or
// silence), gives it back; nothing more.
void PipeWireEngine::render(Mode now) {
    pw_stream* s = server.Stream();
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
    if (pw_stream_get_time_n(server.Stream(), &t, sizeof t) == 0 && t.rate.denom != 0 &&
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
    if (copies.Fresh()) {
        glide.HoldSoundFrom(at);
        glide.GlideTo(reinterpret_cast<const char*>(copies.TakeNewest().data()));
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
        server.Wake();
}

// The data thread's step of a stop; false, and the mode left be, where the
// interface thread has set another since the callback read it.
bool PipeWireEngine::moveOn(Mode from, Mode to) {
    return mode.compare_exchange_strong(from, to, std::memory_order_seq_cst,
                                        std::memory_order_relaxed);
}

// On the thread loop, with its lock, once the data thread gave silence. The
// stream rests only once it has given the graph silence, so a start never
// finds our old bytes there; until then it stays active and gives silence.
void PipeWireEngine::OnWoken() {
    if (mode.load() == Mode::Silent && server.Active() && server.Ready())
        server.Rest();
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

bool PipeWireEngine::Reopen() {
    std::lock_guard guard(server);
    if (server.Ready())
        return true;
    return server.Reconnect();
}

bool PipeWireEngine::waitForFadeOut() {
    return server.PollEveryMillisecond(
        [this] { return mode.load(std::memory_order_acquire) != Mode::FadingOut; });
}

// The fade-out given, and the quantum of silence after it, which the graph
// plays in the cycle it is given.
void PipeWireEngine::Drain() {
    std::lock_guard guard(server);
    if (waitForFadeOut())
        server.PollEveryMillisecond(
            [this] { return mode.load(std::memory_order_relaxed) == Mode::Silent; });
}

bool PipeWireEngine::Start(const LoopingBlock& b) {
    std::lock_guard guard(server);
    server.ForgetRefusal();
    leavePlaying(Mode::Ended);
    // The start follows the last stop's fade-out. A graph that never takes
    // it gets a new stream, so nothing of it is left to be heard first.
    if (!waitForFadeOut() && server.OpenStream() != ConnectResult::Connected)
        return false;
    if (!server.Ready())
        return false;
    // The data thread is silent and reads no copy: they are ours to fill.
    block = b;
    LoopingBlock own = b;
    CopyHandoff::Copy& first = copies.Restart(b.length);
    b.Snapshot(first);
    own.data = reinterpret_cast<const char*>(first.data());
    glide.Start(own);
    position.store(0, std::memory_order_relaxed);
    mode.store(Mode::Playing, std::memory_order_seq_cst);
    // The server answers, or the start is reported as failed.
    if (!server.Active() && !server.Activate())
        return false;
    return server.RoundTrip();
}

// On the interface thread, while playing: the block as it now stands goes
// to the data thread, which takes the newest copy at its next quantum.
void PipeWireEngine::Rewritten() {
    if (mode.load() != Mode::Playing)
        return;
    block.Snapshot(copies.Spare());
    copies.Publish();
}

bool PipeWireEngine::Stop() {
    std::lock_guard guard(server);
    // The data thread fades out from the position it has reached, with its
    // own copy: the block is not read again.
    leavePlaying(ramp.frames != 0 ? Mode::FadingOut : Mode::Ended);
    // Silent here whatever comes; a server that does not answer is reported.
    return server.Ready() && server.RoundTrip();
}

bool PipeWireEngine::Stats(Figures& stats) {
    std::lock_guard guard(server);
    stats.underflows = missedCycles.load(std::memory_order_relaxed);
    stats.missedCycles = stats.underflows;
    stats.tlengthBytes = quantumBytes.load(std::memory_order_relaxed);
    if (!server.Ready())
        return false;
    const double frameUsec = 1e6 / format.rate;
    stats.aheadUsec =
        static_cast<std::uint64_t>(frameUsec * static_cast<double>(stats.tlengthBytes) /
                                   static_cast<double>(format.frameBytes));
    pw_time t{};
    if (pw_stream_get_time_n(server.Stream(), &t, sizeof t) == 0 && t.rate.denom != 0) {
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
                                           OpenOutcome& outcome) {
    return Connected<PipeWireEngine>(outcome, format, remote);
}

} // namespace pellitra::waveout
