#include "platform/waveout.h"

#include "platform/appinfo.h"
#include "platform/failpoint.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

using std::chrono::microseconds;
using namespace std::chrono_literals;

constexpr microseconds kOpenTimeout = 3s;
constexpr microseconds kOperationTimeout = 1500ms;
// How far ahead of the sink we keep it fed: short enough that a rewrite of
// the block is heard at once, long enough to ride out a busy desktop. With
// two busy loops and level meters joining and leaving the monitor, 20 ms ran
// dry on PulseAudio and more often on PipeWire, whose protocol thread runs
// at normal priority so that a real-time main loop here does not help;
// 40 ms did not (docs/PERFORMANCE.md).
constexpr pa_usec_t kTargetLatency = 40000;
// Should the stream still run dry, the target grows by a step each time, as
// the servers' own sinks raise their watermark, up to a ceiling that keeps a
// rewrite of the block prompt.
constexpr pa_usec_t kTargetStep = 5000;
constexpr pa_usec_t kMaxTargetLatency = 50000;

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct ContextDeleter {
    void operator()(pa_context* c) const { pa_context_unref(c); }
};
struct StreamDeleter {
    void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
struct OperationDeleter {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
struct ProplistDeleter {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};
using Proplist = std::unique_ptr<pa_proplist, ProplistDeleter>;

Proplist identity() {
    Proplist props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, pellitra::kAppName);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, pellitra::kAppId);
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ICON_NAME, pellitra::kAppId);
    pa_proplist_sets(props.get(), PA_PROP_MEDIA_ICON_NAME, pellitra::kAppId);
    return props;
}

bool validFormat(const WAVEFORMATEX& f) {
    if (f.wFormatTag != WAVE_FORMAT_PCM)
        return false;
    if (f.nChannels < 1 || f.nChannels > 2)
        return false;
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)
        return false;
    if (f.nSamplesPerSec < 1 || f.nSamplesPerSec > PA_RATE_MAX)
        return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
        return false;
    return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

} // namespace

struct WaveOutDevice {
    std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> loop{pa_threaded_mainloop_new()};
    std::unique_ptr<pa_context, ContextDeleter> context;
    std::unique_ptr<pa_stream, StreamDeleter> stream;
    bool started = false;
    pa_sample_spec sampleSpec{};
    std::size_t frameBytes = 2;
    unsigned char silence = 0x80;
    pa_usec_t target = kTargetLatency;

    // Play state. The write callback runs under the main loop's lock, and every
    // call below takes that lock before touching these.
    WAVEHDR* queued = nullptr;
    char* data = nullptr;
    std::size_t length = 0;
    std::size_t pos = 0;
    std::uint64_t passesLeft = 0;
    bool forever = false;
    bool playing = false;

    std::atomic<std::uint64_t> underflows{0};

    WaveOutDevice() = default;
    WaveOutDevice(const WaveOutDevice&) = delete;
    WaveOutDevice& operator=(const WaveOutDevice&) = delete;
    ~WaveOutDevice();

    void lock() { pa_threaded_mainloop_lock(loop.get()); }
    void unlock() { pa_threaded_mainloop_unlock(loop.get()); }
    void signal() { pa_threaded_mainloop_signal(loop.get(), 0); }

    bool healthy() const;
    bool streamReady() const {
        return stream && pa_stream_get_state(stream.get()) == PA_STREAM_READY &&
               pa_context_get_state(context.get()) == PA_CONTEXT_READY;
    }
    template <class Ready> bool waitUntil(Ready ready, microseconds timeout);
    MMRESULT connect(const WAVEFORMATEX& format);
    bool newContext();
    MMRESULT openStream();
    bool reopenIfFailed();
    void drop();
    pa_buffer_attr bufferAttr() const;
    void raiseTarget();
    enum class StreamOp { Flush, Cork, Uncork };
    bool runInOrder(StreamOp first, StreamOp second);
    // Drops what the server still holds, then plays: a start is heard at once.
    bool playFromNow() { return runInOrder(StreamOp::Flush, StreamOp::Uncork); }
    // Stops the stream, then drops what it held: nothing more is heard.
    bool silenceNow() { return runInOrder(StreamOp::Cork, StreamOp::Flush); }
    void render(unsigned char* out, std::size_t n);
    void finishQueued();
};

namespace {

using pellitra::failpoint::Call;

bool mustFail(Call call) {
    return pellitra::failpoint::Take(call);
}

void onContextState(pa_context*, void* self) {
    static_cast<WaveOutDevice*>(self)->signal();
}
void onStreamState(pa_stream*, void* self) {
    static_cast<WaveOutDevice*>(self)->signal();
}

void onUnderflow(pa_stream*, void* self) {
    auto* dev = static_cast<WaveOutDevice*>(self);
    dev->underflows.fetch_add(1, std::memory_order_relaxed);
    dev->raiseTarget();
}

void onWrite(pa_stream* s, std::size_t nbytes, void* self) {
    auto* dev = static_cast<WaveOutDevice*>(self);
    while (nbytes >= dev->frameBytes) {
        void* out = nullptr;
        std::size_t n = nbytes;
        if (pa_stream_begin_write(s, &out, &n) < 0 || out == nullptr)
            return;
        n -= n % dev->frameBytes;
        if (n == 0) {
            pa_stream_cancel_write(s);
            return;
        }
        dev->render(static_cast<unsigned char*>(out), n);
        if (pa_stream_write(s, out, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return;
        nbytes -= std::min(n, nbytes);
    }
}

struct Completion {
    WaveOutDevice* dev;
    bool done = false;
    bool ok = false;
};

void onSuccess(pa_stream*, int success, void* userdata) {
    auto* c = static_cast<Completion*>(userdata);
    c->done = true;
    c->ok = success != 0;
    c->dev->signal();
}

// Keeps the operation until its result is in; if we give up first, the
// callback is cancelled so it never reaches the Completion on our stack.
struct PendingOperation {
    std::unique_ptr<pa_operation, OperationDeleter> op;
    Completion* completion;
    ~PendingOperation() {
        if (op && !completion->done)
            pa_operation_cancel(op.get());
    }
};

// The open devices by handle: waveOutOpen adds, waveOutClose removes, and
// every call reads it, from any thread, under registryMutex.
std::mutex registryMutex;
std::uintptr_t lastId = 0; // the last handle given; never reused

std::map<std::uintptr_t, std::shared_ptr<WaveOutDevice>>& registry() {
    static std::map<std::uintptr_t, std::shared_ptr<WaveOutDevice>> devices;
    return devices;
}

// Handles are ids, never addresses, so a closed handle stays invalid forever.
// The caller's share keeps the device alive for its call, even if another
// thread closes the handle meanwhile.
std::shared_ptr<WaveOutDevice> lookup(HWAVEOUT hwo) {
    std::lock_guard guard(registryMutex);
    const auto it = registry().find(reinterpret_cast<std::uintptr_t>(hwo));
    return it == registry().end() ? nullptr : it->second;
}

} // namespace

WaveOutDevice::~WaveOutDevice() {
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

// Called with the lock held, if the loop runs: lets go of the stream and the
// context, so that no callback of theirs reaches us again.
void WaveOutDevice::drop() {
    if (stream) {
        pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_underflow_callback(stream.get(), nullptr, nullptr);
        pa_stream_disconnect(stream.get());
    }
    if (context) {
        pa_context_set_state_callback(context.get(), nullptr, nullptr);
        pa_context_disconnect(context.get());
    }
    stream.reset();
    context.reset();
}

bool WaveOutDevice::healthy() const {
    if (!context || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context.get())))
        return false;
    return !stream || PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()));
}

// Called with the lock held. Leaves when ready, when the server or stream
// fails, or when the timeout passes, whichever comes first.
template <class Ready> bool WaveOutDevice::waitUntil(Ready ready, microseconds timeout) {
    struct Alarm {
        WaveOutDevice* dev;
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
            a->dev->signal();
        },
        &alarm);
    while (!ready() && healthy() && !alarm.rang)
        pa_threaded_mainloop_wait(loop.get());
    api->time_free(timer);
    return ready();
}

MMRESULT WaveOutDevice::connect(const WAVEFORMATEX& format) {
    if (!loop)
        return MMSYSERR_NODRIVER;
    sampleSpec.format = format.wBitsPerSample == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE;
    sampleSpec.rate = format.nSamplesPerSec;
    sampleSpec.channels = static_cast<std::uint8_t>(format.nChannels);
    frameBytes = format.nBlockAlign;
    silence = format.wBitsPerSample == 8 ? 0x80 : 0x00;
    // Connecting first finds a missing server before any thread is started.
    if (!newContext())
        return MMSYSERR_NODRIVER;
    if (pa_threaded_mainloop_start(loop.get()) < 0)
        return MMSYSERR_NODRIVER;
    started = true;
    std::lock_guard guard(*this);
    return openStream();
}

// Called with the lock held, if the loop runs. A new context in place of any
// old one, connecting.
bool WaveOutDevice::newContext() {
    drop();
    const Proplist props = identity();
    context.reset(pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop.get()),
                                               pellitra::kAppName, props.get()));
    if (!context)
        return false;
    pa_context_set_state_callback(context.get(), onContextState, this);
    // No autospawn: a missing server is reported, not started behind the user's back.
    return pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0;
}

// Called with the lock held: once the new context is ready, a new stream,
// each within its bound.
MMRESULT WaveOutDevice::openStream() {
    const Proplist props = identity();
    const auto contextReady = [this] {
        return pa_context_get_state(context.get()) == PA_CONTEXT_READY;
    };
    if (!waitUntil(contextReady, kOpenTimeout))
        return MMSYSERR_NODRIVER;

    stream.reset(pa_stream_new_with_proplist(context.get(), pellitra::kAppName, &sampleSpec,
                                             nullptr, props.get()));
    if (!stream)
        return MMSYSERR_ERROR;
    pa_stream_set_state_callback(stream.get(), onStreamState, this);
    pa_stream_set_write_callback(stream.get(), onWrite, this);
    pa_stream_set_underflow_callback(stream.get(), onUnderflow, this);
    const pa_buffer_attr attr = bufferAttr();
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream.get(), nullptr, &attr, flags, nullptr, nullptr) < 0)
        return MMSYSERR_ERROR;
    if (!waitUntil([this] { return streamReady(); }, kOpenTimeout))
        return MMSYSERR_ERROR;
    return MMSYSERR_NOERROR;
}

// Called with the lock held. After the server has gone away, as when the user
// restarts it, the old context is dead for good: a new one is the only way
// back, and the handle the program holds stays the same.
bool WaveOutDevice::reopenIfFailed() {
    if (streamReady())
        return true;
    if (healthy() && context)
        return false; // still on its way, or the server stopped answering
    return newContext() && openStream() == MMSYSERR_NOERROR;
}

pa_buffer_attr WaveOutDevice::bufferAttr() const {
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(target, &sampleSpec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    // The server's own request size. One of half the target would halve our
    // wake-ups, but only by driving the sink at its lowest latency, which costs
    // the whole sound server far more than it saves here.
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    return attr;
}

// Runs on the main loop's thread, with the lock held.
void WaveOutDevice::raiseTarget() {
    if (target >= kMaxTargetLatency || !stream)
        return;
    target = std::min(target + kTargetStep, kMaxTargetLatency);
    const pa_buffer_attr attr = bufferAttr();
    if (pa_operation* op = pa_stream_set_buffer_attr(stream.get(), &attr, nullptr, nullptr))
        pa_operation_unref(op);
}

// Called with the lock held. Two stream operations queued in the order
// given, and both waited for within one bound.
bool WaveOutDevice::runInOrder(StreamOp first, StreamOp second) {
    Completion done[2]{{this}, {this}};
    PendingOperation ops[2]{{nullptr, &done[0]}, {nullptr, &done[1]}};
    const StreamOp order[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        pa_stream* s = stream.get();
        ops[k].op.reset(
            order[k] == StreamOp::Flush
                ? pa_stream_flush(s, onSuccess, &done[k])
                : pa_stream_cork(s, order[k] == StreamOp::Cork ? 1 : 0, onSuccess, &done[k]));
        if (!ops[k].op)
            return false;
    }
    waitUntil([&] { return done[0].done && done[1].done; }, kOperationTimeout);
    return done[0].ok && done[1].ok;
}

void WaveOutDevice::render(unsigned char* out, std::size_t n) {
    std::size_t i = 0;
    while (i < n && playing) {
        const std::size_t chunk = std::min(n - i, length - pos);
        // The program rewrites the block while we read it; relaxed atomics keep
        // that defined and cost nothing.
        for (std::size_t k = 0; k < chunk; ++k)
            out[i + k] = static_cast<unsigned char>(
                std::atomic_ref<char>(data[pos + k]).load(std::memory_order_relaxed));
        i += chunk;
        pos += chunk;
        if (pos == length) {
            pos = 0;
            if (!forever && --passesLeft == 0)
                playing = false;
        }
    }
    if (i < n)
        std::memset(out + i, silence, n - i);
}

void WaveOutDevice::finishQueued() {
    if (queued)
        queued->dwFlags = (queued->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    queued = nullptr;
    data = nullptr;
    playing = false;
    pos = 0;
}

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR, DWORD_PTR,
                     DWORD fdwOpen) {
    if (phwo == nullptr || pwfx == nullptr)
        return MMSYSERR_INVALPARAM;
    *phwo = nullptr;
    if (fdwOpen != CALLBACK_NULL)
        return MMSYSERR_INVALFLAG;
    if (uDeviceID != WAVE_MAPPER && uDeviceID != 0)
        return MMSYSERR_BADDEVICEID;
    if (!validFormat(*pwfx))
        return WAVERR_BADFORMAT;
    if (mustFail(Call::Open))
        return MMSYSERR_ERROR;

    auto dev = std::make_shared<WaveOutDevice>();
    if (const MMRESULT rc = dev->connect(*pwfx); rc != MMSYSERR_NOERROR)
        return rc;

    std::lock_guard guard(registryMutex);
    const std::uintptr_t id = ++lastId;
    registry().emplace(id, std::move(dev));
    *phwo = reinterpret_cast<HWAVEOUT>(id);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    if (!lookup(hwo))
        return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh != sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    if (mustFail(Call::PrepareHeader))
        return MMSYSERR_ERROR;
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    const std::shared_ptr<WaveOutDevice> dev = lookup(hwo);
    if (dev == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh != sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    if ((pwh->dwFlags & WHDR_PREPARED) == 0)
        return WAVERR_UNPREPARED;
    if (pwh->lpData == nullptr || pwh->dwBufferLength == 0 ||
        pwh->dwBufferLength % dev->frameBytes != 0)
        return MMSYSERR_INVALPARAM;
    if (mustFail(Call::Write))
        return MMSYSERR_ERROR;

    std::lock_guard guard(*dev);
    if (dev->queued != nullptr && dev->playing)
        return WAVERR_STILLPLAYING;
    dev->finishQueued();
    if (!dev->reopenIfFailed())
        return MMSYSERR_ERROR;

    const bool looping = (pwh->dwFlags & WHDR_BEGINLOOP) && (pwh->dwFlags & WHDR_ENDLOOP);
    pwh->dwFlags = (pwh->dwFlags | WHDR_INQUEUE) & ~WHDR_DONE;
    dev->queued = pwh;
    dev->data = pwh->lpData;
    dev->length = pwh->dwBufferLength;
    dev->pos = 0;
    dev->forever = looping && pwh->dwLoops == 0xFFFFFFFFu;
    dev->passesLeft = looping ? std::max<DWORD>(pwh->dwLoops, 1) : 1;
    dev->playing = true;
    // Drop the silence queued while corked, so the block starts at once.
    if (!dev->playFromNow()) {
        dev->finishQueued();
        return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    const std::shared_ptr<WaveOutDevice> dev = lookup(hwo);
    if (dev == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (mustFail(Call::Reset))
        return MMSYSERR_ERROR;
    std::lock_guard guard(*dev);
    // From here on the callback never touches the block, whatever the server does.
    dev->finishQueued();
    if (!dev->reopenIfFailed())
        return MMSYSERR_ERROR;
    return dev->silenceNow() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    const std::shared_ptr<WaveOutDevice> dev = lookup(hwo);
    if (dev == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (mustFail(Call::Close))
        return MMSYSERR_ERROR;
    {
        std::lock_guard guard(*dev);
        if (dev->queued != nullptr && dev->playing)
            return WAVERR_STILLPLAYING;
        dev->finishQueued();
    }
    {
        std::lock_guard guard(registryMutex);
        // Another thread may have closed it meanwhile; only one close wins.
        if (registry().erase(reinterpret_cast<std::uintptr_t>(hwo)) == 0)
            return MMSYSERR_INVALHANDLE;
    }
    // The device goes, stopping its thread, when the last call that holds it
    // returns: outside the registry's lock.
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetStats(HWAVEOUT hwo, WaveOutStats* stats) {
    const std::shared_ptr<WaveOutDevice> dev = lookup(hwo);
    if (dev == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (stats == nullptr)
        return MMSYSERR_INVALPARAM;
    std::lock_guard guard(*dev);
    stats->underflows = dev->underflows.load(std::memory_order_relaxed);
    if (!dev->streamReady())
        return MMSYSERR_ERROR;
    // Timing is fetched on demand rather than polled all the time while playing.
    Completion updated{dev.get()};
    const PendingOperation update{
        std::unique_ptr<pa_operation, OperationDeleter>(
            pa_stream_update_timing_info(dev->stream.get(), onSuccess, &updated)),
        &updated};
    if (update.op)
        dev->waitUntil([&] { return updated.done; }, kOperationTimeout);
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(dev->stream.get(), &usec, &negative) == 0)
        stats->latencyUsec = negative ? 0 : usec;
    if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(dev->stream.get()))
        stats->tlengthBytes = attr->tlength;
    return MMSYSERR_NOERROR;
}

int waveOutOpenCount() {
    std::lock_guard guard(registryMutex);
    return static_cast<int>(registry().size());
}
