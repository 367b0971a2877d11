#pragma once

#include "waveout/engine.h"
#include "waveout/handle.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

// One client of a PulseAudio-protocol server: a threaded main loop, its
// context and its one playback stream, and every wait on them bounded.
namespace pellitra::waveout {

using PulseOperation = HandlePtr<pa_operation, pa_operation_unref>;

// The server's own words for a context's error code, or empty for the codes
// the client library sets itself: the connection failed or went, or no
// answer came, and the server said nothing.
std::string PulseRefusal(int code);

// What the stream asks of its player, on the main loop's thread with the
// lock held.
class PulseStreamListener {
public:
    virtual void OnWrite(std::size_t nbytes) = 0;
    virtual void OnUnderflow() = 0;

protected:
    ~PulseStreamListener() = default;
};

class PulseConnection {
public:
    PulseConnection(PulseStreamListener& listener, const pa_sample_spec& samples,
                    const pa_buffer_attr& attr);
    ~PulseConnection() { Close(); }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // A context and a corked stream, each ready within its bound.
    ConnectResult Connect();
    // With the lock held: after the server went away, as when the user
    // restarts it, a new context, the old one being dead for good; a
    // context that came up after its stream gave up waiting gets its stream.
    bool Reconnect();
    // Lets go of the stream and the context and stops the loop: no callback
    // reaches the listener again. Also on destruction.
    void Close();

    void lock() { pa_threaded_mainloop_lock(loop.get()); }
    void unlock() { pa_threaded_mainloop_unlock(loop.get()); }
    // Wakes whoever waits under the lock.
    void signal() { pa_threaded_mainloop_signal(loop.get(), 0); }
    bool Running() const { return running; }
    // The context or the stream failed since they were made; lock-free.
    bool Lost() const { return lost.load(std::memory_order_relaxed); }
    // With the lock held, where the loop runs: the server's own words where
    // it refused the context or the stream since the last connect, reconnect
    // or Forget; empty where it said nothing (no server, a connection that
    // went).
    const std::string& Refusal() const { return refusal; }
    void ForgetRefusal() { refusal.clear(); }

    pa_stream* Stream() const { return stream.get(); }
    bool StreamReady() const {
        return stream && pa_stream_get_state(stream.get()) == PA_STREAM_READY &&
               pa_context_get_state(context.get()) == PA_CONTEXT_READY;
    }

    // With the lock held. Leaves when ready, when the server or stream
    // fails, or when the timeout passes, whichever comes first.
    template <class Ready> bool WaitUntil(Ready ready, std::chrono::microseconds timeout) {
        const Alarm alarm(*this, timeout);
        while (!ready() && healthy() && !alarm.rang)
            pa_threaded_mainloop_wait(loop.get());
        return ready();
    }

    enum class StreamOp { Flush, Cork, Uncork, Timing };
    // With the lock held: one stream operation, or two queued in the order
    // given, waited for within one bound. True when the server did them.
    bool Run(StreamOp op);
    bool RunInOrder(StreamOp first, StreamOp second);
    // With the lock held: the stream's timing asked afresh, or null when the
    // server did not answer or the play position is not known.
    const pa_timing_info* FreshTiming();

    // With the lock held: ring on the loop's thread once `after` has passed.
    pa_time_event* NewTimer(pa_usec_t after, pa_time_event_cb_t ring, void* userdata);
    void FreeTimer(pa_time_event* timer);

private:
    // Rings once the timeout has passed, so that a wait ends.
    struct Alarm {
        Alarm(PulseConnection& connection, std::chrono::microseconds timeout);
        ~Alarm();
        Alarm(const Alarm&) = delete;
        Alarm& operator=(const Alarm&) = delete;
        PulseConnection& connection;
        pa_time_event* timer = nullptr;
        bool rang = false;
    };

    bool healthy() const;
    // On the loop's thread: the context or the stream is in a new state.
    void stateChanged(bool good);
    void noteRefusal();
    bool newContext();
    ConnectResult openStream();
    void drop();
    void detachStream();
    pa_operation* begin(StreamOp op, void* done);

    PulseStreamListener& listener;
    const pa_sample_spec sampleSpec;
    const pa_buffer_attr bufferAttr;
    HandlePtr<pa_threaded_mainloop, pa_threaded_mainloop_free> loop{pa_threaded_mainloop_new()};
    HandlePtr<pa_context, pa_context_unref> context;
    HandlePtr<pa_stream, pa_stream_unref> stream;
    bool running = false;
    std::string refusal; // under the lock
    // Set by the state callbacks on the loop's thread; our own disconnects
    // detach them first, so only the server's doing sets it.
    std::atomic<bool> lost{false};
};

} // namespace pellitra::waveout
