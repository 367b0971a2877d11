#pragma once

#include "waveout/engine.h"
#include "waveout/handle.h"

#include <pipewire/pipewire.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

// One client of a PipeWire server: a thread loop, its context and core,
// and one playback stream held inactive until asked, every wait on them
// bounded.
namespace pellitra::waveout {

// What the stream asks of its player.
class PipeWireStreamListener {
public:
    // On the real-time data thread: a buffer is free to fill.
    virtual void OnProcess() = 0;
    // With the lock held: the stream is about to go (keep the data thread
    // off it from here on), or a new one is about to connect.
    virtual void OnStreamGoing() = 0;
    virtual void OnStreamMade() = 0;
    // On the thread loop, with its lock, after the data thread called Wake.
    virtual void OnWoken() = 0;

protected:
    ~PipeWireStreamListener() = default;
};

class PipeWireConnection {
public:
    // The stream asks the graph for `quantumFrames` a cycle, and holds it there.
    PipeWireConnection(PipeWireStreamListener& listener, const Format& format,
                       std::uint32_t quantumFrames, std::string remote);
    ~PipeWireConnection() { Close(); }
    PipeWireConnection(const PipeWireConnection&) = delete;
    PipeWireConnection& operator=(const PipeWireConnection&) = delete;

    // A core and a paused stream, each ready within its bound.
    ConnectResult Connect();
    // With the lock held: ready again, with a new core where the old one
    // failed, and a new stream where the old one is gone.
    bool Reconnect();
    // With the lock held: a new stream in place of any old one, connected
    // and paused, within the bound.
    ConnectResult OpenStream();
    // Lets go of the stream and the core and stops the loop: no callback
    // reaches the listener again. Also on destruction.
    void Close();

    void lock() { pw_thread_loop_lock(loop.get()); }
    void unlock() { pw_thread_loop_unlock(loop.get()); }
    // Wakes whoever waits under the lock.
    void signal() { pw_thread_loop_signal(loop.get(), false); }
    // The loop's own thread runs: its lock is there to take.
    bool Running() const { return loopRunning; }
    // From the data thread, lock-free: OnWoken runs on the thread loop.
    void Wake() { pw_loop_signal_event(pw_thread_loop_get_loop(loop.get()), wakeEvent); }

    // The core or the stream failed since they were made; lock-free.
    bool Lost() const { return lost.load(std::memory_order_relaxed); }
    // With the lock held, where the loop runs: the server's own words where
    // it refused us since the last connect, reconnect or Forget; empty where
    // it said nothing.
    const std::string& Refusal() const { return refusal; }
    void ForgetRefusal() { refusal.clear(); }
    // Under the lock.
    bool Ready() const {
        return healthy() && stream &&
               (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING);
    }
    // The data thread's, inside OnProcess; the stream is not replaced while
    // it runs there.
    pw_stream* Stream() const { return stream.get(); }

    // With the lock held: the stream runs in the graph, or rests out of it.
    bool Active() const { return streamActive; }
    bool Activate();
    void Rest();

    // With the lock held: everything asked of the server so far has been
    // done, within the bound.
    bool RoundTrip();
    // With the lock held, for what the data thread does, which signals
    // nothing: looks every millisecond, with the lock let go in between,
    // until done, within kOperationTimeout; leaves early if the stream is
    // not ready.
    template <class Done> bool PollEveryMillisecond(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kOperationTimeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline || !Ready())
                return false;
            unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock();
        }
        return true;
    }

private:
    static const pw_core_events coreEvents;
    static const pw_stream_events streamEvents;

    bool healthy() const { return !coreFailed && state != PW_STREAM_STATE_ERROR; }
    // With the lock held: sleeps on the loop's signal until done, the server
    // or the stream failing, or the timeout, whichever comes first.
    template <class Done> bool waitForLoopSignal(Done done, std::chrono::nanoseconds timeout);
    ConnectResult newCore();
    void dropStream();
    void dropCore();

    PipeWireStreamListener& listener;
    const Format format;
    const std::uint32_t quantumFrames;
    const std::string remote;
    HandlePtr<pw_thread_loop, pw_thread_loop_destroy> loop;
    HandlePtr<pw_context, pw_context_destroy> context;
    HandlePtr<pw_core, pw_core_disconnect> core;
    HandlePtr<pw_stream, pw_stream_destroy> stream;
    spa_hook coreListener{};
    spa_hook streamListener{};
    spa_source* wakeEvent = nullptr;
    bool loopRunning = false; // the thread loop's own thread: teardown locks and stops it

    // Under the thread loop's lock.
    bool coreFailed = false;
    pw_stream_state state = PW_STREAM_STATE_UNCONNECTED;
    int syncSeq = -1;
    bool synced = false;
    bool streamActive = false;
    std::string refusal;
    // Set on the thread loop when the core or the stream failed, read
    // without the lock; cleared as a new core or stream is made.
    std::atomic<bool> lost{false};
};

} // namespace pellitra::waveout
