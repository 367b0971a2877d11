#pragma once

#include "waveout/waveout.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <utility>

// What plays under the wave-out calls: one engine per sound server, each in
// a file of its own. The calls above them keep the handles, the headers and
// the argument checks, and never see which engine plays.
namespace pellitra::waveout {

// The bounds of every wait on a server, the same for both engines: for a
// connection and its stream to be ready, and for any one request after that.
inline constexpr std::chrono::milliseconds kOpenTimeout{3000};
inline constexpr std::chrono::milliseconds kOperationTimeout{1500};

// The open call fills every field: from the format it was given, the ramp
// from waveOutFade, and the silence of unsigned bytes.
struct Format {
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    std::size_t frameBytes = 0; // one unsigned byte a sample
    unsigned char silence = 0;
    std::uint32_t fadeFrames = 0; // the ramp at a start and at a reset; 0 is none

    std::uint8_t sampleBytes = 1; // 1: unsigned 8-bit; 2: signed 16-bit little-endian
};

// A raised-cosine ramp over a number of frames of unsigned bytes, whole
// frames at a time so both channels of a frame take one gain.
struct Ramp {
    std::uint32_t frames = 0;
    std::size_t frameBytes = 1;
    unsigned char silence = 0x80;

    std::size_t Bytes() const { return static_cast<std::size_t>(frames) * frameBytes; }
    // The gain of frame k on the way up: 0 at the first, 1 from frame `frames` on.
    double Up(std::uint64_t k) const {
        if (k >= frames)
            return 1.0;
        return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) / frames);
    }
    unsigned char Scale(unsigned char sample, double gain) const {
        const double offset = (static_cast<int>(sample) - static_cast<int>(silence)) * gain;
        return static_cast<unsigned char>(static_cast<int>(silence) +
                                          static_cast<int>(std::lround(offset)));
    }
    // Output bytes [index, index + n) of a start, index counted from its byte 0.
    void FadeIn(std::uint64_t index, unsigned char* out, std::size_t n) const {
        for (std::size_t i = 0; i < n && index + i < Bytes(); ++i)
            out[i] = Scale(out[i], Up((index + i) / frameBytes));
    }
    // Output bytes [index, index + n) after a reset, index counted from the
    // reset: ramped down from full, silence past the ramp.
    void FadeOut(std::uint64_t index, unsigned char* out, std::size_t n) const {
        for (std::size_t i = 0; i < n; ++i)
            out[i] =
                index + i < Bytes() ? Scale(out[i], 1.0 - Up((index + i) / frameBytes)) : silence;
    }
};

// A block as the engines play it: byte n of the output is a function of n
// alone, so any stretch can be written, or written again, in loop order.
struct LoopingBlock {
    const char* data = nullptr;
    std::size_t length = 0;
    std::uint64_t total = 0; // bytes to play in all; 0 is forever
    unsigned char silence = 0x80;
    DWORD* headerFlags = nullptr; // marked done when the loop count runs out

    bool Finished(std::uint64_t index) const { return total != 0 && index >= total; }

    // Output bytes [index, index + n): the block read live, silence past its end.
    void Copy(std::uint64_t index, unsigned char* out, std::size_t n) const {
        std::size_t i = 0;
        while (i < n && !Finished(index + i)) {
            const std::size_t pos = static_cast<std::size_t>((index + i) % length);
            std::size_t chunk = std::min(n - i, length - pos);
            if (total != 0)
                chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, total - index - i));
            // The program rewrites the block while we read it; relaxed atomics
            // keep that defined and cost nothing.
            for (std::size_t k = 0; k < chunk; ++k)
                out[i + k] = static_cast<unsigned char>(
                    std::atomic_ref<const char>(data[pos + k]).load(std::memory_order_relaxed));
            i += chunk;
        }
        if (i < n)
            std::memset(out + i, silence, n - i);
    }

    // From an engine's own thread, lock-free: the program polls the flags.
    void MarkDone() const {
        if (headerFlags == nullptr)
            return;
        std::atomic_ref<DWORD> flags(*headerFlags);
        DWORD old = flags.load();
        while (!flags.compare_exchange_weak(old, (old | WHDR_DONE) & ~WHDR_INQUEUE)) {
        }
    }
};

class Engine {
public:
    virtual ~Engine() = default;

    virtual const char* Name() const = 0;
    // Ready to play, reconnecting first if the server went away meanwhile.
    virtual bool Reopen() = 0;
    // Plays the block from its byte 0, fading in, within a cycle of the
    // graph or the sink's own latency; nothing played before is heard.
    virtual bool Start(const LoopingBlock& block) = 0;
    // Fades out from where the sound is, then silence. On return, whatever it
    // returns, the block is never read again.
    virtual bool Stop() = 0;
    // The program rewrote bytes of the playing block.
    virtual void Rewritten() = 0;
    // Waits, within a bound, until a stop's fade-out under way has played,
    // so that a close does not cut it.
    virtual void Drain() = 0;
    virtual bool Stats(WaveOutStats& stats) = 0;
};

// For the engines' open calls: an engine made from args and connected, or
// null with rc saying why it could not connect.
template <class ConcreteEngine, class... Args>
std::unique_ptr<Engine> Connected(MMRESULT& rc, Args&&... args) {
    auto engine = std::make_unique<ConcreteEngine>(std::forward<Args>(args)...);
    rc = engine->Connect();
    if (rc != MMSYSERR_NOERROR)
        return nullptr;
    return engine;
}

enum class Server { None, PulseAudio, PipeWire };

// Which server the PulseAudio protocol reaches, asked within a bound.
Server ProbeServer();

// Each connects within a bound; on failure returns null and sets rc. An
// empty remote is PipeWire's default socket.
std::unique_ptr<Engine> OpenPulseEngine(const Format& format, MMRESULT& rc);
std::unique_ptr<Engine> OpenPipeWireEngine(const Format& format, const std::string& remote,
                                           MMRESULT& rc);

} // namespace pellitra::waveout
