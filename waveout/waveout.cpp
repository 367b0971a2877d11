#include "waveout/waveout.h"

#include "platform/failpoint.h"
#include "waveout/choose_engine.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using pellitra::failpoint::Call;
using pellitra::waveout::ConnectResult;
using pellitra::waveout::Engine;
using pellitra::waveout::Format;
using pellitra::waveout::LoopingBlock;
using pellitra::waveout::OpenEngine;

namespace {

// A queued header's flags are also written by the engine's own thread, when
// a finite loop runs out.
DWORD Flags(const WAVEHDR* h) {
    return std::atomic_ref<const DWORD>(h->dwFlags).load();
}
void SetFlags(WAVEHDR* h, DWORD flags) {
    std::atomic_ref<DWORD>(h->dwFlags).store(flags);
}
// Done and out of the queue, from any thread, lock-free: the program polls
// the flags while the engine's thread marks them.
void MarkDone(WAVEHDR* h) {
    std::atomic_ref<DWORD> flags(h->dwFlags);
    DWORD old = flags.load();
    while (!flags.compare_exchange_weak(old, (old | WHDR_DONE) & ~WHDR_INQUEUE)) {
    }
}

} // namespace

struct WaveOutDevice {
    // Serialises the calls on one handle; the engines' own threads never take it.
    std::mutex mutex;
    std::unique_ptr<Engine> engine;
    Format format;
    WAVEFORMATEX opened{}; // the record it was opened with, for the stats
    WAVEHDR* queued = nullptr;

    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    bool Playing() const { return queued != nullptr && (Flags(queued) & WHDR_DONE) == 0; }
    // A write and a close: refused while a header plays; a header whose
    // block played out is still the engine's until it stops, and is
    // released here.
    MMRESULT ReleaseUnlessPlaying() {
        if (Playing())
            return WAVERR_STILLPLAYING;
        if (queued != nullptr)
            engine->Stop();
        FinishQueued();
        return MMSYSERR_NOERROR;
    }
    // Marks the header done; the engine must have stopped reading it.
    void FinishQueued() {
        if (queued)
            MarkDone(queued);
        queued = nullptr;
    }
    // Ready to play: the engine's own server back, or the server the desktop
    // has now, chosen again.
    bool Ready() {
        if (engine->Reopen())
            return true;
        ConnectResult rc = ConnectResult::Connected;
        auto other = OpenEngine(format, rc);
        if (!other)
            return false;
        engine = std::move(other);
        return true;
    }
};

namespace {

bool mustFail(Call call) {
    return pellitra::failpoint::Take(call);
}

// Why no engine opened, as waveOutOpen reports it.
MMRESULT OpenFailure(ConnectResult rc) {
    return rc == ConnectResult::NoServer ? MMSYSERR_NODRIVER : MMSYSERR_ERROR;
}

// The ramp a record asks for: its own where it carries one (WaveOutFormat),
// else the default.
DWORD FadeOf(const WAVEFORMATEX& f) {
    if (f.cbSize != kWaveOutFadeBytes)
        return pellitra::kDefaultFadeMs;
    return reinterpret_cast<const WaveOutFormat*>(&f)->fadeMs;
}

bool validFormat(const WAVEFORMATEX& f) {
    constexpr std::uint32_t kMaxRate = 384000;
    if (f.wFormatTag != WAVE_FORMAT_PCM)
        return false;
    if (f.nChannels < 1 || f.nChannels > 2)
        return false;
    // Unsigned bytes and signed little-endian 16-bit words alone: the sample
    // sizes the engines copy and ramp whole while the program rewrites them.
    if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16)
        return false;
    if (f.nSamplesPerSec < 1 || f.nSamplesPerSec > kMaxRate)
        return false;
    if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8)
        return false;
    if (FadeOf(f) > pellitra::kMaxFadeMs)
        return false;
    return f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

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
    dev->format.rate = pwfx->nSamplesPerSec;
    dev->format.channels = static_cast<std::uint8_t>(pwfx->nChannels);
    dev->format.frameBytes = pwfx->nBlockAlign;
    dev->format.sampleBytes = static_cast<std::uint8_t>(pwfx->wBitsPerSample / 8);
    // The middle of the unsigned bytes' range; zero for the signed words.
    dev->format.silence = dev->format.sampleBytes == 1 ? 0x80 : 0;
    dev->opened = *pwfx;
    dev->format.fadeFrames =
        static_cast<std::uint32_t>(std::uint64_t{FadeOf(*pwfx)} * pwfx->nSamplesPerSec / 1000);
    ConnectResult rc = ConnectResult::Connected;
    dev->engine = OpenEngine(dev->format, rc);
    if (!dev->engine)
        return OpenFailure(rc);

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
    SetFlags(pwh, Flags(pwh) | WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
    const std::shared_ptr<WaveOutDevice> dev = lookup(hwo);
    if (dev == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (pwh == nullptr || cbwh != sizeof(WAVEHDR))
        return MMSYSERR_INVALPARAM;
    if ((Flags(pwh) & WHDR_PREPARED) == 0)
        return WAVERR_UNPREPARED;
    if (pwh->lpData == nullptr || pwh->dwBufferLength == 0 ||
        pwh->dwBufferLength % dev->format.frameBytes != 0)
        return MMSYSERR_INVALPARAM;
    if (mustFail(Call::Write))
        return MMSYSERR_ERROR;

    std::lock_guard guard(*dev);
    if (const MMRESULT rc = dev->ReleaseUnlessPlaying(); rc != MMSYSERR_NOERROR)
        return rc;
    if (!dev->Ready())
        return MMSYSERR_ERROR;

    const DWORD flags = Flags(pwh);
    const bool looping = (flags & WHDR_BEGINLOOP) && (flags & WHDR_ENDLOOP);
    const bool forever = looping && pwh->dwLoops == 0xFFFFFFFFu;
    const std::uint64_t passes = looping ? std::max<DWORD>(pwh->dwLoops, 1) : 1;
    LoopingBlock block;
    block.data = pwh->lpData;
    block.length = pwh->dwBufferLength;
    block.total = forever ? 0 : passes * pwh->dwBufferLength;
    block.silence = dev->format.silence;
    block.playedOut = [](void* header) { MarkDone(static_cast<WAVEHDR*>(header)); };
    block.playedOutContext = pwh;

    SetFlags(pwh, (flags | WHDR_INQUEUE) & ~WHDR_DONE);
    dev->queued = pwh;
    if (!dev->engine->Start(block)) {
        pellitra::waveout::KeepRefusal(dev->engine->Refusal());
        dev->engine->Stop();
        dev->FinishQueued();
        return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutReset(HWAVEOUT hwo) {
    const std::shared_ptr<WaveOutDevice> dev = lookup(hwo);
    if (dev == nullptr)
        return MMSYSERR_INVALHANDLE;
    std::lock_guard guard(*dev);
    // From here on the engine never touches the block, whatever the server
    // does, and whatever this call returns.
    const bool stopped = dev->engine->Stop();
    dev->FinishQueued();
    if (mustFail(Call::Reset))
        return MMSYSERR_ERROR;
    if (stopped)
        return MMSYSERR_NOERROR;
    // A stream still there failed to stop, and says so. After the server
    // went away, a new stream, silent from the start.
    if (dev->engine->Alive())
        return MMSYSERR_ERROR;
    return dev->Ready() && dev->engine->Stop() ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

MMRESULT waveOutClose(HWAVEOUT hwo) {
    const std::shared_ptr<WaveOutDevice> dev = lookup(hwo);
    if (dev == nullptr)
        return MMSYSERR_INVALHANDLE;
    if (mustFail(Call::Close))
        return MMSYSERR_ERROR;
    {
        std::lock_guard guard(*dev);
        if (const MMRESULT rc = dev->ReleaseUnlessPlaying(); rc != MMSYSERR_NOERROR)
            return rc;
        dev->engine->Drain();
    }
    {
        std::lock_guard guard(registryMutex);
        // Another thread may have closed it meanwhile; only one close wins.
        if (registry().erase(reinterpret_cast<std::uintptr_t>(hwo)) == 0)
            return MMSYSERR_INVALHANDLE;
    }
    // The device goes, stopping its threads, when the last call that holds it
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
    stats->engine = dev->engine->Name();
    stats->format = dev->opened;
    // What the engine does not know stays as the caller gave it.
    return dev->engine->Stats(*stats) ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
}

bool waveOutServerLost(HWAVEOUT hwo) {
    const std::shared_ptr<WaveOutDevice> dev = lookup(hwo);
    if (dev == nullptr)
        return false;
    std::lock_guard guard(*dev);
    return dev->queued != nullptr && dev->engine->Lost();
}

WaveOutTried waveOutLastTried() {
    return pellitra::waveout::LastTried();
}

std::string waveOutTakeRefusal() {
    return pellitra::waveout::TakeRefusal();
}

int waveOutOpenCount() {
    std::lock_guard guard(registryMutex);
    return static_cast<int>(registry().size());
}

void waveOutBlockRewritten(const void* data, std::size_t bytes) {
    std::vector<std::shared_ptr<WaveOutDevice>> devices;
    {
        std::lock_guard guard(registryMutex);
        for (const auto& [id, dev] : registry())
            devices.push_back(dev);
    }
    const auto* first = static_cast<const char*>(data);
    for (const auto& dev : devices) {
        std::lock_guard guard(*dev);
        const WAVEHDR* h = dev->queued;
        if (h == nullptr || !dev->Playing())
            continue;
        if (first < h->lpData + h->dwBufferLength && h->lpData < first + bytes)
            dev->engine->Rewritten();
    }
}
