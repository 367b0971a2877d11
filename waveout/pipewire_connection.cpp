// PipeWire's thread loop, core and stream for the PipeWire engine: made,
// waited for within bounds, made again after a failure, and let go.

#include "waveout/pipewire_connection.h"

#include "platform/appinfo.h"

#include <spa/param/audio/format-utils.h>
#include <spa/utils/result.h>

#include <cerrno>
#include <mutex>

namespace pellitra::waveout {

// Nothing here touches PipeWire: the loop, context, core and stream are made in Connect, and until
// then Close returns at once on the null loop.
PipeWireConnection::PipeWireConnection(PipeWireStreamListener& l, const Format& f,
                                       std::uint32_t quantum, std::string r)
    : listener(l), format(f), quantumFrames(quantum), remote(std::move(r)) {}

const pw_core_events PipeWireConnection::coreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = [](void* self, std::uint32_t id, int seq) {
        auto* c = static_cast<PipeWireConnection*>(self);
        // The number must match the latest sync: if RoundTrip gave up waiting on 6 and now waits
        // on 7, a late answer to 6 does not end the new wait.
        if (id == PW_ID_CORE && seq == c->syncSeq) {
            c->synced = true;
            c->signal();
        }
    };
    e.error = [](void* self, std::uint32_t id, int seq, int res, const char* message) {
        auto* c = static_cast<PipeWireConnection*>(self);
        // A connection that went is the client library's own report.
        if (res != -EPIPE)
            c->refusal = "PipeWire refused: " + std::string(message ? message : "") + " (id " +
                         std::to_string(id) + ", seq " + std::to_string(seq) + ", res " +
                         std::to_string(res) + ": " + spa_strerror(res) + ")";
        // Errors on the core itself end the connection; a server that went
        // away reports EPIPE here.
        if (id == PW_ID_CORE || res == -EPIPE) {
            // This makes RoundTrip refuse at once, Reconnect make a new core and dropStream skip
            // its request to the server.
            c->coreFailed = true;
            c->lost = true;
            c->signal();
        }
    };
    return e;
}();

const pw_stream_events PipeWireConnection::streamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = [](void* self, pw_stream_state, pw_stream_state now, const char*) {
        auto* c = static_cast<PipeWireConnection*>(self);
        c->state = now;
        // A stream error leaves coreFailed alone, so Reconnect can keep the core and make just the
        // stream again.
        if (now == PW_STREAM_STATE_ERROR)
            c->lost = true;
        c->signal();
    };
    // The stream is connected with PW_STREAM_FLAG_RT_PROCESS, so this runs on PipeWire's data
    // thread, without the loop's lock.
    e.process = [](void* self) { static_cast<PipeWireConnection*>(self)->listener.OnProcess(); };
    return e;
}();

// Lets go in the reverse order of Connect, whether or not the loop's thread ever started; a second
// call finds no loop and does nothing.
void PipeWireConnection::Close() {
    if (!loop)
        return;
    if (loopRunning) {
        lock();
        dropCore();
        if (wakeEvent)
            pw_loop_destroy_source(pw_thread_loop_get_loop(loop.get()), wakeEvent);
        // The lock must be free before the stop, which waits for the loop's thread to end: that
        // thread may need the lock to get there.
        unlock();
        pw_thread_loop_stop(loop.get());
        loopRunning = false;
    } else {
        dropCore();
    }
    wakeEvent = nullptr;
    // The context was made on the loop, so it goes first.
    context.reset();
    loop.reset();
}

// Called with the lock held, if the loop runs: the listener keeps the data
// thread off the stream first, then it is taken out of the graph and destroyed.
void PipeWireConnection::dropStream() {
    // Told even when there is no stream: a first Connect comes here twice, through newCore and
    // then OpenStream, before the first OnStreamMade, so the listener must bear calls without a
    // pair.
    listener.OnStreamGoing();
    if (!stream)
        return;
    if (streamActive && !coreFailed)
        pw_stream_set_active(stream.get(), false);
    streamActive = false;
    // Unhooked before the stream is destroyed, so that state changes on its way out do not reach
    // streamEvents; cleared, the hook can serve the next stream.
    spa_hook_remove(&streamListener);
    streamListener = {};
    stream.reset();
    state = PW_STREAM_STATE_UNCONNECTED;
}

// Called with the lock held, if the loop runs.
void PipeWireConnection::dropCore() {
    // The stream was made on this core, so it must be gone before the core is disconnected.
    dropStream();
    if (core) {
        spa_hook_remove(&coreListener);
        coreListener = {};
    }
    core.reset();
}

// Needs the loop's lock held: the timed wait gives it up while it sleeps, which lets the callbacks
// run and signal, and takes it back before `done` is looked at again.
template <class Done>
bool PipeWireConnection::waitForLoopSignal(Done done, std::chrono::nanoseconds timeout) {
    timespec deadline{};
    // The deadline is a fixed point in time, so signals that do not satisfy `done` cannot stretch
    // the wait.
    pw_thread_loop_get_time(loop.get(), &deadline, timeout.count());
    while (!done() && healthy()) {
        if (pw_thread_loop_timed_wait_full(loop.get(), &deadline) != 0)
            break;
    }
    // Asked once more, so that a condition met just as the wait timed out still counts.
    return done();
}

bool PipeWireConnection::RoundTrip() {
    if (!core || coreFailed)
        return false;
    synced = false;
    // The lock held by the caller keeps the done event from running until syncSeq is stored and
    // the wait has begun.
    syncSeq = pw_core_sync(core.get(), PW_ID_CORE, 0);
    if (syncSeq < 0)
        return false;
    return waitForLoopSignal([this] { return synced; }, kOperationTimeout);
}

ConnectResult PipeWireConnection::Connect() {
    refusal.clear();
    static std::once_flag initialised;
    // The library is initialised once for the process, however many connections are made.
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
    // Added before the thread starts, while no other thread runs the loop, so no lock is needed
    // yet.
    wakeEvent = pw_loop_add_event(
        pw_thread_loop_get_loop(loop.get()),
        [](void* self, std::uint64_t) {
            static_cast<PipeWireConnection*>(self)->listener.OnWoken();
        },
        this);
    if (wakeEvent == nullptr || pw_thread_loop_start(loop.get()) < 0)
        return ConnectResult::NoServer;
    loopRunning = true;
    std::lock_guard guard(*this);
    if (const ConnectResult rc = newCore(); rc != ConnectResult::Connected)
        return rc;
    return OpenStream();
}

// Called with the lock held. A refused socket is reported as no driver; a
// server that takes the connection but never answers is an error.
ConnectResult PipeWireConnection::newCore() {
    dropCore();
    coreFailed = false;
    lost = false;
    pw_properties* props =
        remote.empty() ? nullptr : pw_properties_new(PW_KEY_REMOTE_NAME, remote.c_str(), nullptr);
    // The connect takes ownership of the properties, also when it fails, so they are not freed
    // here.
    core.reset(pw_context_connect(context.get(), props, 0));
    if (!core)
        return ConnectResult::NoServer;
    pw_core_add_listener(core.get(), &coreListener, &coreEvents, this);
    // A core in hand does not yet mean that the server answered; the round trip shows that it
    // does, within kOperationTimeout.
    return RoundTrip() ? ConnectResult::Connected : ConnectResult::Failed;
}

ConnectResult PipeWireConnection::OpenStream() {
    dropStream();
    const std::string rate = std::to_string(format.rate);
    // The latency is a fraction of a second in frames over rate: 256 frames at 44100 Hz give
    // "256/44100".
    const std::string latency = std::to_string(quantumFrames) + "/" + rate;
    const std::string quantum = std::to_string(quantumFrames);
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_APP_NAME,
        pellitra::kAppName, PW_KEY_APP_ID, pellitra::kAppId, PW_KEY_APP_ICON_NAME, pellitra::kAppId,
        PW_KEY_MEDIA_ICON_NAME, pellitra::kAppId, PW_KEY_NODE_LATENCY, latency.c_str(),
        PW_KEY_NODE_FORCE_QUANTUM, quantum.c_str(), PW_KEY_NODE_LOCK_QUANTUM, "true", nullptr);
    stream.reset(pw_stream_new(core.get(), pellitra::kAppName, props));
    if (!stream)
        return ConnectResult::Failed;
    state = PW_STREAM_STATE_UNCONNECTED;
    // Clears the loss of the stream before, but not that of a core that has failed.
    lost = coreFailed;
    pw_stream_add_listener(stream.get(), &streamListener, &streamEvents, this);
    // Comes before the connect, so the listener knows of the stream before any process call can
    // arrive.
    listener.OnStreamMade();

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
    // Inactive, the stream is set up with the server but asks for no sound until Activate.
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                     PW_STREAM_FLAG_RT_PROCESS | PW_STREAM_FLAG_INACTIVE);
    if (pw_stream_connect(stream.get(), PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0)
        return ConnectResult::Failed;
    if (!waitForLoopSignal([this] { return Ready(); }, kOpenTimeout))
        return ConnectResult::Failed;
    return ConnectResult::Connected;
}

// Needs the loop's lock held, as its waits do. A new core has dropped the old stream, so that way
// always ends in OpenStream; a healthy stream on a good core is kept and just waited for.
bool PipeWireConnection::Reconnect() {
    refusal.clear();
    if (!core || coreFailed) {
        if (newCore() != ConnectResult::Connected)
            return false;
    }
    if (stream && healthy())
        return waitForLoopSignal([this] { return Ready(); }, kOpenTimeout);
    return OpenStream() == ConnectResult::Connected;
}

bool PipeWireConnection::Activate() {
    if (pw_stream_set_active(stream.get(), true) < 0)
        return false;
    // Set once the request succeeded; dropStream reads it to know whether there is anything to
    // deactivate.
    streamActive = true;
    return true;
}

// The stream stays connected, so the next Activate needs no new one.
void PipeWireConnection::Rest() {
    pw_stream_set_active(stream.get(), false);
    streamActive = false;
}

} // namespace pellitra::waveout
