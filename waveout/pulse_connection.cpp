/*
 * Talks to a PulseAudio server through a threaded mainloop: one context, one playback stream
 * opened corked, and stream operations awaited within a time limit. Library callbacks run on the
 * loop's thread, record a result or a failure and signal; the caller, holding the loop's lock,
 * then looks at its condition again. Connect() starts the loop, so it comes before operations and
 * Reconnect(), which expect the lock to be held. Close() takes the lock itself and ends both the
 * connection and the thread.
 */
#include "waveout/pulse_connection.h"

#include "platform/appinfo.h"

#include <mutex>
#include <utility>

namespace pellitra::waveout {

namespace {

using Proplist = HandlePtr<pa_proplist, pa_proplist_free>;

Proplist identity() {
    Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, pellitra::kAppName);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, pellitra::kAppId);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, pellitra::kAppId);
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_ICON_NAME, pellitra::kAppId);
    return props;
}

// One operation's result, on the stack of the caller that waits for it. `ok` starts false, so an
// operation that never finishes reads as failed.
struct Completion {
    PulseConnection* connection;
    bool done = false;
    bool ok = false;
};

// Keeps the operation until its result is in; if we give up first, the
// callback is cancelled so it never reaches the Completion on our stack.
struct Pending {
    PulseOperation op;
    Completion* completion;
    ~Pending() {
        // This body runs before `op` is destroyed, so the cancel still has a live operation to
        // work on.
        if (op && !completion->done)
            pa_operation_cancel(op.get());
    }
};

void onSuccess(pa_stream*, int success, void* userdata) {
    // Runs on the loop's thread with its lock held, so the waiter sees `done` and `ok` change
    // together.
    auto* c = static_cast<Completion*>(userdata);
    c->done = true;
    c->ok = success != 0;
    c->connection->signal();
}

} // namespace

PulseConnection::PulseConnection(PulseStreamListener& l, const pa_sample_spec& samples,
                                 const pa_buffer_attr& attr)
    : listener(l), sampleSpec(samples), bufferAttr(attr) {}

// A second call is harmless: `running` is false by then and drop() finds nothing left. Not for the
// loop's own thread, which cannot stop itself.
void PulseConnection::Close() {
    if (!loop)
        return;
    if (running)
        lock();
    drop();
    if (running) {
        // Stopping waits for the loop's thread to end, and that thread needs the lock to get
        // there: holding it here would deadlock.
        unlock();
        pa_threaded_mainloop_stop(loop.get());
        running = false;
    }
}

PulseConnection::Alarm::Alarm(PulseConnection& c, std::chrono::microseconds timeout)
    : connection(c) {
    // The timer keeps this object's address, so an Alarm must stay where it was built until its
    // destructor frees the timer.
    timer = c.NewTimer(
        static_cast<pa_usec_t>(timeout.count()),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
            auto* a = static_cast<Alarm*>(userdata);
            a->rang = true;
            a->connection.signal();
        },
        this);
}

PulseConnection::Alarm::~Alarm() {
    connection.FreeTimer(timer);
}

pa_time_event* PulseConnection::NewTimer(pa_usec_t after, pa_time_event_cb_t ring, void* userdata) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
    // The API wants an absolute time: at 10.9 s, an `after` of 200000 microseconds gives 11.1 s.
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, after);
    return api->time_new(api, &when, ring, userdata);
}

void PulseConnection::FreeTimer(pa_time_event* timer) {
    if (timer != nullptr) {
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop.get());
        api->time_free(timer);
    }
}

// Called with the lock held, if the loop runs: lets go of the stream and the
// context, so that no callback of theirs reaches us again.
void PulseConnection::drop() {
    detachStream();
    if (context) {
        // The callback goes first: disconnecting ends the context, which would otherwise come back
        // through stateChanged() as a lost connection.
        pa_context_set_state_callback(context.get(), nullptr, nullptr);
        pa_context_disconnect(context.get());
    }
    stream.reset();
    context.reset();
}

// With the lock held: no callback of the stream reaches us again.
void PulseConnection::detachStream() {
    if (!stream)
        return;
    // The handle itself stays set; drop() or the reset in openStream() releases it.
    pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
    pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
    pa_stream_set_underflow_callback(stream.get(), nullptr, nullptr);
    pa_stream_disconnect(stream.get());
}

// Shared by the context and the stream. Good states signal too, since a step from connecting to
// ready is what a waiter looks for. `lost` stays set until newContext() or openStream() clears it.
void PulseConnection::stateChanged(bool good) {
    if (!good) {
        lost = true;
        noteRefusal();
    }
    signal();
}

std::string PulseRefusal(int code) {
    switch (code) {
    // These codes yield no words, so they never count as a refusal; PA_ERR_ACCESS, for one, takes
    // the default branch and returns the library's text.
    case PA_OK:
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
    case PA_ERR_PROTOCOL:
    case PA_ERR_INVALIDSERVER:
        return {};
    default:
        return std::string("PulseAudio refused: ") + pa_strerror(code);
    }
}

void PulseConnection::noteRefusal() {
    // Empty words leave the earlier ones standing: a refusal followed by a terminated connection
    // still reports the refusal.
    if (std::string words = PulseRefusal(pa_context_errno(context.get())); !words.empty())
        refusal = std::move(words);
}

// A missing stream does not count against health, but a missing context does.
bool PulseConnection::healthy() const {
    if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())))
        return false;
    return !stream || PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()));
}

ConnectResult PulseConnection::Connect() {
    refusal.clear();
    if (!loop)
        return ConnectResult::NoServer;
    // Connecting first finds a missing server before any thread is started.
    if (!newContext())
        return ConnectResult::NoServer;
    if (pa_threaded_mainloop_start(loop.get()) < 0)
        return ConnectResult::NoServer;
    // Set before openStream(), so that even if that fails, Close() knows there is a thread to lock
    // out and stop.
    running = true;
    std::lock_guard guard(*this);
    return openStream();
}

// Called with the lock held, if the loop runs. A new context in place of any
// old one, connecting.
bool PulseConnection::newContext() {
    drop();
    const Proplist props = identity();
    context.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop.get()),
                                               pellitra::kAppName, props.get()));
    if (!context)
        return false;
    // Cleared before the callback is set and the connect begins, so a failure during connecting is
    // not wiped out.
    lost = false;
    pa_context_set_state_callback(
        context.get(),
        [](pa_context* c, void* self) {
            static_cast<PulseConnection*>(self)->stateChanged(
                PA_CONTEXT_IS_GOOD(pa_context_get_state(c)));
        },
        this);
    // No autospawn: a missing server is reported, not started behind the user's back.
    return pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

// Called with the lock held: once the context is ready, a new stream, each
// within its bound.
ConnectResult PulseConnection::openStream() {
    const auto contextReady = [this] {
        return pa_context_get_state(context.get()) == PA_CONTEXT_READY;
    };
    if (!WaitUntil(contextReady, kOpenTimeout))
        return ConnectResult::NoServer;

    detachStream();
    const Proplist props = identity();
    stream.reset(pa_stream_new_with_proplist(context.get(), pellitra::kAppName, &sampleSpec,
                                             nullptr, props.get()));
    if (!stream)
        return ConnectResult::Failed;
    lost = false;
    pa_stream_set_state_callback(
        stream.get(),
        [](pa_stream* s, void* self) {
            static_cast<PulseConnection*>(self)->stateChanged(
                PA_STREAM_IS_GOOD(pa_stream_get_state(s)));
        },
        this);
    // The userdata here is the listener, not this object as for the state callback, and each cast
    // must match what was passed.
    pa_stream_set_write_callback(
        stream.get(),
        [](pa_stream*, std::size_t n, void* self) {
            static_cast<PulseStreamListener*>(self)->OnWrite(n);
        },
        &listener);
    pa_stream_set_underflow_callback(
        stream.get(),
        [](pa_stream*, void* self) { static_cast<PulseStreamListener*>(self)->OnUnderflow(); },
        &listener);
    // Corked, the stream plays nothing until an Uncork.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    // Success here means only that the request was made; readiness arrives later through the state
    // callback.
    if (pa_stream_connect_playback(stream.get(), nullptr, &bufferAttr, flags, nullptr, nullptr) < 0)
        return ConnectResult::Failed;
    if (!WaitUntil([this] { return StreamReady(); }, kOpenTimeout))
        return ConnectResult::Failed;
    return ConnectResult::Connected;
}

bool PulseConnection::Reconnect() {
    refusal.clear();
    if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get()))) {
        if (!newContext())
            return false;
    }
    // After newContext() there is no stream, so a replaced context always leads on to
    // openStream(). A stream still in a good state is kept and merely awaited.
    if (stream && PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get())))
        return WaitUntil([this] { return StreamReady(); }, kOpenTimeout);
    return openStream() == ConnectResult::Connected;
}

pa_operation* PulseConnection::begin(StreamOp op, void* done) {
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

bool PulseConnection::RunInOrder(StreamOp first, StreamOp second) {
    if (!StreamReady())
        return false;
    Completion done[2]{{this}, {this}};
    // Declared after `done`, so destroyed before it: a callback still outstanding is cancelled
    // while its Completion exists.
    Pending ops[2]{{nullptr, &done[0]}, {nullptr, &done[1]}};
    const StreamOp order[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        // Both requests go out before either is awaited, so no round trip separates them. If the
        // second cannot begin, the early return cancels the first one's callback, not necessarily
        // its effect.
        ops[k].op.reset(begin(order[k], &done[k]));
        if (!ops[k].op)
            return false;
    }
    WaitUntil([&] { return done[0].done && done[1].done; }, kOperationTimeout);
    // The wait's own result is not needed: after a timeout the unfinished operation's `ok` is
    // still false.
    return done[0].ok && done[1].ok;
}

bool PulseConnection::Run(StreamOp op) {
    if (!StreamReady())
        return false;
    Completion done{this};
    const Pending pending{PulseOperation(begin(op, &done)), &done};
    if (!pending.op)
        return false;
    WaitUntil([&] { return done.done; }, kOperationTimeout);
    return done.ok;
}

const pa_timing_info* PulseConnection::FreshTiming() {
    if (!Run(StreamOp::Timing))
        return nullptr;
    // The library returns its stored timing, hence the update first. The pointer belongs to the
    // stream: read it under the lock, before the stream is replaced.
    const pa_timing_info* ti = pa_stream_get_timing_info(stream.get());
    return ti != nullptr && !ti->read_index_corrupt ? ti : nullptr;
}

} // namespace pellitra::waveout
