#pragma once

#include "platform/waveout/waveout.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

// What plays under the wave-out calls: one engine per sound server, each in
// a file of its own. The calls above them keep the handles, the headers and
// the argument checks, and never see which engine plays.
namespace pellitra::waveout {

struct Format {
    std::uint32_t rate = 44100;
    std::uint8_t channels = 2;
    std::uint8_t bitsPerSample = 8;
    std::size_t frameBytes = 2;
    unsigned char silence = 0x80;
};

// A block as the engines play it: byte n of the output is a function of n
// alone, so any stretch can be written, or written again, in loop order.
struct LoopingBlock {
    const char* data = nullptr;
    std::size_t length = 0;
    std::uint64_t total = 0; // bytes to play in all; 0 is forever
    unsigned char silence = 0x80;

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
};

class Engine {
public:
    virtual ~Engine() = default;

    virtual const char* Name() const = 0;
    // Ready to play, reconnecting first if the server went away meanwhile.
    virtual bool Reopen() = 0;
    // Plays the block from its byte 0 at once; nothing played before is heard.
    virtual bool Start(const LoopingBlock& block) = 0;
    // Silences at once. On return, whatever it returns, the block is never
    // read again.
    virtual bool Stop() = 0;
    // True until the block's last byte has played; always, when it loops forever.
    virtual bool Playing() = 0;
    // The program rewrote bytes of the playing block.
    virtual void Rewritten() = 0;
    virtual bool Stats(WaveOutStats& stats) = 0;
};

enum class Server { None, PulseAudio, PipeWire };

// Which server the PulseAudio protocol reaches, asked within a bound.
Server ProbeServer();

// Each connects within a bound; on failure returns null and sets rc.
std::unique_ptr<Engine> OpenPulseEngine(const Format& format, MMRESULT& rc);
std::unique_ptr<Engine> OpenPipeWireEngine(const Format& format, MMRESULT& rc);

} // namespace pellitra::waveout
