// The PulseAudio protocol engine: a deep buffer on the server, written again
// from just ahead of the play position whenever the block changes.

#include "platform/failpoint.h"
#include "waveout/engine.h"
#include "waveout/pulse_connection.h"
#include "waveout/pulse_placement.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace pellitra::waveout {

namespace {

using StreamOp = PulseConnection::StreamOp;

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
// A change that landed late grows the margin it is placed with by as much
// as it was late, up to this: a change is heard this much later at most.
// The growth stays through a few seconds of changes that land in time, as
// a busy spell goes on, then goes by half each second more of them; each
// change counts for a second at most, so a pause does not undo it.
constexpr pa_usec_t kMostChangeMargin = 100000;
constexpr std::chrono::milliseconds kMarginKept{3000};
constexpr std::chrono::milliseconds kMarginHalfLife{1000};

pa_sample_spec sampleSpecOf(const Format& f) {
    pa_sample_spec samples{};
    samples.format = f.sampleBytes == 2 ? PA_SAMPLE_S16LE : PA_SAMPLE_U8;
    samples.rate = f.rate;
    samples.channels = f.channels;
    return samples;
}

pa_buffer_attr bufferAttrOf(const pa_sample_spec& samples) {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(kBufferDepth, &samples));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(pa_usec_to_bytes(kRefill, &samples));
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

// What the engine does with the stream. Under the main loop's lock, and
// changed by enter() alone.
enum class State {
    Stopped,   // the block is not read; the server's requests wait for a start
    Playing,   // the block is written as the server asks for more
    Rewriting, // playing, with the play position asked for to write a change
    FadingOut, // stopped, a stop's fade-out still to be heard: corked when its timer rings
};

class PulseEngine final : public Engine, PulseStreamListener {
public:
    explicit PulseEngine(const Format& format);
    ~PulseEngine() override;
    PulseEngine(const PulseEngine&) = delete;
    PulseEngine& operator=(const PulseEngine&) = delete;

    ConnectResult Connect() { return server.Connect(); }

    const char* Name() const override { return "pulseaudio"; }
    bool Reopen() override;
    bool Start(const LoopingBlock& block) override;
    bool Stop() override;
    bool Alive() override;
    bool Lost() const override { return server.Lost(); }
    std::string Refusal() override { return KeptRefusal(server); }
    void Rewritten() override;
    void Drain() override;
    bool Stats(Figures& stats) override;

private:
    // Main loop callbacks, with the lock held.
    void OnWrite(std::size_t nbytes) override;
    void OnUnderflow() override;
    void onRewriteTiming(bool answered);
    void onLandedTiming(bool answered);
    void onFadedOut();

    // The one place the state changes: what the state left held (the
    // question a rewrite waits on, a fade-out's timer) goes with it.
    void enter(State next);
    bool playing() const { return state == State::Playing || state == State::Rewriting; }

    // False when the server would not take it all.
    template <class Fill>
    bool writeAt(std::int64_t from, std::size_t n, std::size_t first, Fill fill);
    // With the lock held: the block's output, fading in from byte 0, at its
    // stream indexes; silence before its origin.
    bool writeOutput(std::int64_t from, std::size_t n, std::size_t first = kSoonWrite);
    // A start's first write, which a test can make fail.
    bool startWritten(std::int64_t from, std::size_t n);
    // With the lock held: a block all written may be less than the server
    // waits for before it plays.
    void triggerShortBlock();

    // With the lock held, on the loop's thread: a write the server refused
    // leaves a sound the engine does not know; it goes at once, and the next
    // stop says so.
    void cutRefused();
    // With the lock held: asks where the sink was when the glide written
    // from stream index `at` landed, and learns from the answer.
    void askWhereItLanded(std::int64_t at, const timeval& placedFrom);
    void landed(std::int64_t readIndex);

    bool startAfterFadeOut(const LoopingBlock& b);
    bool startFlushed(const LoopingBlock& b);
    // A test's stand-in for a thread run late: held where a start has been
    // placed and is not yet written.
    static void holdIfAsked() {
        if (pellitra::failpoint::Take(pellitra::failpoint::Call::StartHold))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    static void holdIfAsked(pellitra::failpoint::Call call) {
        if (const int ms = pellitra::failpoint::TakeHold(call); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    void play(const LoopingBlock& b);
    // Whether the fade-out is written; not placed (without the timing to
    // place it) is not the same as placed and not taken.
    enum class Fade { Written, NotPlaced, NotWritten };
    Fade fadeOut();
    void askPlayPosition();

    Format format;
    Ramp ramp;
    const pa_sample_spec sampleSpec;
    PulseConnection server;

    // Play state, under the main loop's lock. The stream is written from our
    // own copies of the block: the one heard, and the newest, taken when the
    // program changed the block and heard from the next rewrite on.
    State state = State::Stopped;
    PulsePlacement placement;
    LoopingBlock block;
    Glide glide;
    std::vector<unsigned char> heardCopy;
    std::vector<unsigned char> newestCopy;
    bool changed = false;
    PulseOperation rewriteTiming;       // while Rewriting
    pa_time_event* fadeTimer = nullptr; // while FadingOut
    std::uint64_t underflows = 0;
    // The last change written, while the question of where it landed is out.
    PulseOperation landedTiming;
    std::int64_t glideIndex = 0;
    timeval glidePlacedFrom{}; // the timing it was placed from
    // Changes that landed where the sink had taken their glide's start, the
    // margin a change is placed with now, and when one last landed.
    std::uint64_t lateChanges = 0;
    pa_usec_t changeMargin = kRewriteMargin;
    std::chrono::steady_clock::time_point lastLanded{};
    std::chrono::steady_clock::duration inTimeFor{}; // since the last late one
    bool writeRefused = false;                       // since the last start or stop
};

PulseEngine::PulseEngine(const Format& f)
    : format(f), ramp(f.FadeRamp()), sampleSpec(sampleSpecOf(f)),
      server(*this, sampleSpec, bufferAttrOf(sampleSpec)), placement(sampleSpec), glide(ramp) {}

PulseEngine::~PulseEngine() {
    if (server.Running()) {
        std::lock_guard guard(server);
        enter(State::Stopped);
    }
    // Before any member goes: the loop's thread calls us no more.
    server.Close();
}

void PulseEngine::enter(State next) {
    if (next != State::Rewriting && rewriteTiming) {
        pa_operation_cancel(rewriteTiming.get());
        rewriteTiming.reset();
    }
    if (!(next == State::Playing || next == State::Rewriting) && landedTiming) {
        pa_operation_cancel(landedTiming.get());
        landedTiming.reset();
    }
    if (next != State::FadingOut && fadeTimer != nullptr) {
        server.FreeTimer(fadeTimer);
        fadeTimer = nullptr;
    }
    state = next;
}

bool PulseEngine::Reopen() {
    std::lock_guard guard(server);
    if (server.StreamReady())
        return true;
    enter(State::Stopped);
    return server.Reconnect();
}

bool PulseEngine::Alive() {
    std::lock_guard guard(server);
    return server.StreamReady();
}

// With the lock held: stream indexes [from, from + n), each piece at its own
// index, so what the server held there is replaced, the first write at
// most `first` bytes. fill(index, out, n) gives the bytes for the stream
// indexes from index on.
template <class Fill>
bool PulseEngine::writeAt(std::int64_t from, std::size_t n, std::size_t first, Fill fill) {
    pa_stream* stream = server.Stream();
    n -= n % format.frameBytes;
    while (n > 0) {
        void* out = nullptr;
        std::size_t chunk = std::min(n, first);
        first = kAnySize;
        if (pa_stream_begin_write(stream, &out, &chunk) < 0 || out == nullptr)
            return false;
        chunk = std::min(chunk, n);
        chunk -= chunk % format.frameBytes;
        if (chunk == 0) {
            pa_stream_cancel_write(stream);
            return false;
        }
        fill(from, static_cast<unsigned char*>(out), chunk);
        if (pa_stream_write(stream, out, chunk, nullptr, from, PA_SEEK_ABSOLUTE) < 0)
            return false;
        from += static_cast<std::int64_t>(chunk);
        placement.Wrote(from);
        n -= chunk;
    }
    return true;
}

bool PulseEngine::writeOutput(std::int64_t from, std::size_t n, std::size_t first) {
    const std::int64_t origin = placement.Origin();
    // A finite block is written to its end and no further, so the stream
    // runs dry when it has played, which is how its end is known.
    if (const std::uint64_t total = glide.Block().total; total != 0) {
        const std::int64_t end = origin + static_cast<std::int64_t>(total);
        n = static_cast<std::size_t>(
            std::clamp<std::int64_t>(end - from, 0, static_cast<std::int64_t>(n)));
    }
    return writeAt(from, n, first,
                   [this, origin](std::int64_t at, unsigned char* out, std::size_t chunk) {
                       const std::size_t before =
                           at < origin ? std::min(chunk, static_cast<std::size_t>(origin - at)) : 0;
                       std::memset(out, format.silence, before);
                       glide.Render(placement.Output(at + static_cast<std::int64_t>(before)),
                                    out + before, chunk - before);
                   });
}

bool PulseEngine::startWritten(std::int64_t from, std::size_t n) {
    return !pellitra::failpoint::Take(pellitra::failpoint::Call::StartWrite) &&
           writeOutput(from, n);
}

void PulseEngine::triggerShortBlock() {
    if (glide.Block().Finished(placement.OutputWritten()))
        pa_operation_unref(pa_stream_trigger(server.Stream(), nullptr, nullptr));
}

void PulseEngine::OnWrite(std::size_t nbytes) {
    // Stopped: the server's requests wait until the next start fills it.
    if (playing() && !writeOutput(placement.WriteIndex(), nbytes, kAnySize))
        cutRefused();
}

void PulseEngine::cutRefused() {
    enter(State::Stopped);
    writeRefused = true;
    if (!server.StreamReady())
        return;
    pa_stream* stream = server.Stream();
    pa_operation_unref(pa_stream_cork(stream, 1, nullptr, nullptr));
    pa_operation_unref(pa_stream_flush(stream, nullptr, nullptr));
}

// A finite block that was all written runs the stream dry when it has
// played: that is its end, not a dropout.
void PulseEngine::OnUnderflow() {
    if (!playing())
        return;
    if (glide.Block().Finished(placement.OutputWritten())) {
        glide.Block().PlayedOut();
        return;
    }
    ++underflows;
}

// On the main loop, with its lock: the fade-out has been heard.
void PulseEngine::onFadedOut() {
    enter(State::Stopped);
    server.signal();
    if (!server.StreamReady())
        return;
    pa_stream* stream = server.Stream();
    pa_operation_unref(pa_stream_cork(stream, 1, nullptr, nullptr));
    pa_operation_unref(pa_stream_flush(stream, nullptr, nullptr));
}

void PulseEngine::Drain() {
    std::lock_guard guard(server);
    if (state == State::FadingOut)
        server.WaitUntil([this] { return state != State::FadingOut; }, kOperationTimeout);
}

bool PulseEngine::Start(const LoopingBlock& b) {
    std::lock_guard guard(server);
    server.ForgetRefusal();
    const bool fadeOutPlaying = state == State::FadingOut && server.StreamReady();
    enter(State::Stopped);
    writeRefused = false;
    if (fadeOutPlaying) {
        if (startAfterFadeOut(b))
            return true;
        // Cut: the sink had taken its start before it landed. Made again,
        // corked, from silence.
        enter(State::Stopped);
    }
    if (startFlushed(b))
        return true;
    // Nothing of a start that failed is heard: the stop after it cuts.
    enter(State::Stopped);
    return false;
}

// True once the server says the sink had not reached the start when it was
// written.
bool PulseEngine::startAfterFadeOut(const LoopingBlock& b) {
    const pa_timing_info* ti = server.FreshTiming();
    if (ti == nullptr)
        return false;
    play(b);
    placement.StartAfterFadeOut(*ti);
    enter(State::Playing);
    holdIfAsked();
    const std::int64_t origin = placement.Origin();
    const std::int64_t written = placement.WriteIndex();
    const std::int64_t from = std::min(origin, written);
    const std::int64_t depth = placement.Bytes(kBufferDepth);
    if (!startWritten(from, static_cast<std::size_t>(std::max(written, origin + depth) - from)))
        return false;
    triggerShortBlock();
    // However late this thread ran between the answer and the write, the
    // answer to a question sent after the write says where the sink was
    // when the write was taken.
    ti = server.FreshTiming();
    return ti != nullptr && ti->read_index <= origin;
}

// Drops what the server held and learns the index it now writes at; the
// start goes there, and the stream is uncorked.
bool PulseEngine::startFlushed(const LoopingBlock& b) {
    if (!server.RunInOrder(StreamOp::Flush, StreamOp::Timing))
        return false;
    const pa_timing_info* ti = pa_stream_get_timing_info(server.Stream());
    if (ti == nullptr || ti->write_index_corrupt)
        return false;
    play(b);
    placement.StartFlushed(*ti);
    enter(State::Playing);
    holdIfAsked();
    const std::size_t depth = pa_usec_to_bytes(kBufferDepth, &sampleSpec);
    // Not uncorked without its start: silence is no success.
    if (!startWritten(
            placement.WriteIndex(),
            std::max(std::min(pa_stream_writable_size(server.Stream()), 2 * depth), depth)))
        return false;
    if (!server.Run(StreamOp::Uncork))
        return false;
    triggerShortBlock();
    return true;
}

// With the lock held, while playing: what would play from the first index
// the sink has surely not taken is written again ramped down, and silence
// after it, so the sound ends there. The stream is corked once it is heard.
PulseEngine::Fade PulseEngine::fadeOut() {
    const pa_timing_info* ti = server.FreshTiming();
    if (ti == nullptr)
        return Fade::NotPlaced;
    // From what the sink has not yet taken: a ramp written behind it would
    // reach a recording of the sink, which has that stretch already, cut.
    // Nor before the last glide began: the sound before it is not known.
    const std::int64_t from =
        std::max(placement.WriteAgainFrom(*ti, kUntakenMargin),
                 placement.Origin() + static_cast<std::int64_t>(glide.NotBefore()));
    const std::int64_t fadeEnd = placement.FadeOutFrom(from, ramp.Bytes());
    const auto fill = [this, from](std::int64_t at, unsigned char* out, std::size_t chunk) {
        if (static_cast<std::size_t>(at - from) >= ramp.Bytes()) {
            std::memset(out, format.silence, chunk); // past the ramp
            return;
        }
        glide.Render(placement.Output(at), out, chunk);
        ramp.FadeOut(static_cast<std::uint64_t>(at - from), out, chunk);
    };
    if (pellitra::failpoint::Take(pellitra::failpoint::Call::FadeWrite) ||
        !writeAt(from, static_cast<std::size_t>(std::max(placement.WriteIndex(), fadeEnd) - from),
                 kSoonWrite, fill))
        return Fade::NotWritten;
    // Heard once the sink has played what it holds and the fade.
    const pa_usec_t ahead = pa_bytes_to_usec(
        static_cast<std::uint64_t>(std::max<std::int64_t>(fadeEnd - ti->read_index, 0)),
        &sampleSpec);
    fadeTimer = server.NewTimer(
        ti->sink_usec + ahead + kCorkMargin,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            static_cast<PulseEngine*>(self)->onFadedOut();
        },
        this);
    return fadeTimer != nullptr ? Fade::Written : Fade::NotPlaced;
}

bool PulseEngine::Stop() {
    std::lock_guard guard(server);
    // A write refused while playing cut the tone: this stop fails.
    const bool refused = std::exchange(writeRefused, false);
    // Stopped already, with the last stop's fade-out still to be heard:
    // it plays on, and is corked when its timer rings.
    if (state == State::FadingOut && server.StreamReady())
        return true;
    const bool wasPlaying = playing();
    // No rewrite from here on: its answer would write the block again.
    enter(wasPlaying ? State::Playing : State::Stopped);
    const Fade fade =
        wasPlaying && ramp.frames != 0 && server.StreamReady() ? fadeOut() : Fade::NotPlaced;
    // From here on nothing reads the block: the write callback and the
    // rewrites run under this lock and look at the state first.
    enter(fade == Fade::Written ? State::FadingOut : State::Stopped);
    if (fade == Fade::Written)
        return true;
    // Without its fade-out the server may hold a second of the tone at full
    // level: it goes at once, and a fade that was not taken fails the stop.
    const bool cut = server.RunInOrder(StreamOp::Cork, StreamOp::Flush);
    return cut && fade != Fade::NotWritten && !refused;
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
    std::lock_guard guard(server);
    if (!playing())
        return;
    block.Snapshot(newestCopy);
    changed = true;
    askPlayPosition();
}

// With the lock held: the question whose answer places the rewrite, unless
// one is asked already.
void PulseEngine::askPlayPosition() {
    if (state != State::Playing || !server.StreamReady())
        return;
    rewriteTiming.reset(pa_stream_update_timing_info(
        server.Stream(),
        [](pa_stream*, int success, void* self) {
            static_cast<PulseEngine*>(self)->onRewriteTiming(success != 0);
        },
        this));
    if (rewriteTiming)
        enter(State::Rewriting);
}

void PulseEngine::onRewriteTiming(bool answered) {
    rewriteTiming.reset();
    if (state != State::Rewriting)
        return;
    enter(State::Playing);
    const pa_timing_info* ti = pa_stream_get_timing_info(server.Stream());
    if (pellitra::failpoint::Take(pellitra::failpoint::Call::RewriteTiming))
        answered = false;
    // Without the play position the change would wait for the buffer to
    // come round: ask again until an answer lands or the stream is gone.
    if (!answered || ti == nullptr || ti->read_index_corrupt) {
        askPlayPosition();
        return;
    }
    std::int64_t from = placement.WriteAgainFrom(*ti, changeMargin);
    holdIfAsked(pellitra::failpoint::Call::RewriteHold);
    // However long this thread was held since, the answer's age says how
    // far the sink has gone by now: placed again from it, just before the write.
    from = std::max(from, placement.WriteAgainFrom(*ti, changeMargin));
    const bool glides = changed;
    const timeval placedFrom = ti->timestamp;
    if (changed) {
        // Heard from here on, gliding in from what the server holds there.
        from = placement.Origin() +
               static_cast<std::int64_t>(glide.HoldSoundFrom(placement.Output(from)));
        std::swap(heardCopy, newestCopy);
        glide.GlideTo(reinterpret_cast<const char*>(heardCopy.data()));
        changed = false;
    }
    const bool written = !pellitra::failpoint::Take(pellitra::failpoint::Call::RewriteWrite) &&
                         writeOutput(from, static_cast<std::size_t>(placement.WriteIndex() - from));
    holdIfAsked(pellitra::failpoint::Call::RewriteSend);
    if (!written) {
        cutRefused();
        return;
    }
    if (glides)
        askWhereItLanded(from, placedFrom);
}

// A question sent after the write is answered after the server took it:
// the sink's read index then says whether it had taken the glide's start.
// At the start itself it had too, and rewound all the way back to it: a
// recording of the sink has the old sound there already.
void PulseEngine::askWhereItLanded(std::int64_t at, const timeval& placedFrom) {
    if (landedTiming)
        pa_operation_cancel(landedTiming.get());
    glideIndex = at;
    glidePlacedFrom = placedFrom;
    landedTiming.reset(pa_stream_update_timing_info(
        server.Stream(),
        [](pa_stream*, int success, void* self) {
            static_cast<PulseEngine*>(self)->onLandedTiming(success != 0);
        },
        this));
}

void PulseEngine::onLandedTiming(bool answered) {
    landedTiming.reset();
    if (!playing() || !answered || !server.StreamReady())
        return;
    const pa_timing_info* ti = pa_stream_get_timing_info(server.Stream());
    if (ti != nullptr && !ti->read_index_corrupt)
        landed(ti->read_index);
}

void PulseEngine::landed(std::int64_t readIndex) {
    using Duration = std::chrono::steady_clock::duration;
    const auto now = std::chrono::steady_clock::now();
    const Duration since = std::min<Duration>(now - lastLanded, kMarginHalfLife);
    lastLanded = now;
    if (readIndex >= glideIndex) {
        // Its glide was heard cut: placed later from now on, by as far as
        // the sink went past its start, or, where it rewound and that is
        // not known, by all the time from the timing it was placed from
        // to this answer.
        ++lateChanges;
        const pa_usec_t late =
            pa_bytes_to_usec(static_cast<std::uint64_t>(readIndex - glideIndex), &sampleSpec);
        const pa_usec_t round = pa_timeval_age(&glidePlacedFrom);
        changeMargin =
            std::min(kMostChangeMargin, std::max(changeMargin + late, round) + kRewriteMargin);
        inTimeFor = {};
        return;
    }
    const Duration kept = std::max<Duration>(inTimeFor, kMarginKept);
    inTimeFor += since;
    if (inTimeFor <= kept)
        return;
    const double halves = std::chrono::duration<double>(inTimeFor - kept) / kMarginHalfLife;
    changeMargin =
        kRewriteMargin + static_cast<pa_usec_t>(static_cast<double>(changeMargin - kRewriteMargin) *
                                                std::exp2(-halves));
}

bool PulseEngine::Stats(Figures& stats) {
    std::lock_guard guard(server);
    stats.underflows = underflows;
    stats.lateChanges = lateChanges;
    if (!server.StreamReady())
        return false;
    // Timing is fetched on demand rather than polled all the time while
    // playing; an answer that does not come leaves the last one.
    server.Run(StreamOp::Timing);
    if (const pa_timing_info* ti = pa_stream_get_timing_info(server.Stream());
        ti != nullptr && !ti->read_index_corrupt && !ti->write_index_corrupt) {
        const std::int64_t held = std::max<std::int64_t>(ti->write_index - ti->read_index, 0);
        stats.aheadUsec = pa_bytes_to_usec(static_cast<std::uint64_t>(held), &sampleSpec);
        stats.sinkUsec = ti->sink_usec;
    }
    if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(server.Stream()))
        stats.tlengthBytes = attr->tlength;
    return true;
}

} // namespace

std::unique_ptr<Engine> OpenPulseEngine(const Format& format, OpenOutcome& outcome) {
    return Connected<PulseEngine>(outcome, format);
}

} // namespace pellitra::waveout
