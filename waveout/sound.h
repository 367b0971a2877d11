#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>
#include <vector>

// What both engines play of a block, with no server in sight: the loop
// arithmetic, the ramps at a start and a stop, and the glide at a change.
namespace pellitra::waveout {

// Samples as the engines scale and mix them: one unsigned byte around 0x80,
// or two bytes, signed little-endian, around 0.
inline int SampleLevel(const unsigned char* p, std::size_t sampleBytes) {
    if (sampleBytes == 2)
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<int>(p[0]) - 0x80;
}
inline void StoreSample(unsigned char* p, std::size_t sampleBytes, double level) {
    if (sampleBytes == 2) {
        const auto v = static_cast<std::uint16_t>(std::clamp(std::lround(level), -32768L, 32767L));
        p[0] = static_cast<unsigned char>(v & 0xff);
        p[1] = static_cast<unsigned char>(v >> 8);
        return;
    }
    p[0] = static_cast<unsigned char>(std::clamp(std::lround(level), -128L, 127L) + 0x80);
}

// A raised-cosine ramp over a number of frames, whole frames at a time so
// every channel of a frame takes one gain.
struct Ramp {
    std::uint32_t frames = 0;
    std::size_t frameBytes = 1;
    std::size_t sampleBytes = 1;

    std::size_t Bytes() const { return static_cast<std::size_t>(frames) * frameBytes; }
    // The gain of frame k on the way up: 0 at the first, 1 from frame `frames` on.
    double Up(std::uint64_t k) const {
        if (k >= frames)
            return 1.0;
        return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) / frames);
    }
    // Output bytes [index, index + n) of a start, index counted from its byte 0.
    void FadeIn(std::uint64_t index, unsigned char* out, std::size_t n) const {
        for (std::size_t i = 0; i < n && index + i < Bytes(); i += sampleBytes)
            Scale(out + i, Up((index + i) / frameBytes));
    }
    // Output bytes [index, index + n) after a reset, index counted from the
    // reset: ramped down from full, silence past the ramp.
    void FadeOut(std::uint64_t index, unsigned char* out, std::size_t n) const {
        for (std::size_t i = 0; i < n; i += sampleBytes)
            Scale(out + i, index + i < Bytes() ? 1.0 - Up((index + i) / frameBytes) : 0.0);
    }
    void Scale(unsigned char* sample, double gain) const {
        StoreSample(sample, sampleBytes, SampleLevel(sample, sampleBytes) * gain);
    }
};

// A block as the engines play it: byte n of the output is a function of n
// alone, so any stretch can be written, or written again, in loop order.
struct LoopingBlock {
    const char* data = nullptr;
    std::size_t length = 0;
    std::uint64_t total = 0; // bytes to play in all; 0 is forever
    unsigned char silence = 0x80;
    // Told once, on an engine's own thread, when a counted block has played
    // out: it takes no lock and allocates nothing, as a data thread must not.
    void (*playedOut)(void* context) = nullptr;
    void* playedOutContext = nullptr;

    bool Finished(std::uint64_t index) const { return total != 0 && index >= total; }

    // Output bytes [index, index + n): the block, silence past its end.
    void Copy(std::uint64_t index, unsigned char* out, std::size_t n) const {
        std::size_t i = 0;
        while (i < n && !Finished(index + i)) {
            const std::size_t pos = static_cast<std::size_t>((index + i) % length);
            std::size_t chunk = std::min(n - i, length - pos);
            if (total != 0)
                chunk = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, total - index - i));
            std::memcpy(out + i, data + pos, chunk);
            i += chunk;
        }
        if (i < n)
            std::memset(out + i, silence, n - i);
    }

    // The block as it stands, into the engine's own copy: on the program's
    // thread, which alone writes the block, once it says it changed.
    void Snapshot(std::vector<unsigned char>& copy) const {
        copy.resize(length);
        std::memcpy(copy.data(), data, length);
    }

    void PlayedOut() const {
        if (playedOut != nullptr)
            playedOut(playedOutContext);
    }
};

// What an engine plays of a block: the engine's own copy of its bytes, so
// that its thread never reads the block while the program writes it. After
// a change a new copy glides in over the ramp from the sound that was
// playing, the glide under way included, so no change makes a step. Output
// byte n is a function of n and of the changes so far; nothing here
// allocates once it is made.
class Glide {
public:
    explicit Glide(const Ramp& r) : ramp(r), gains(r.frames), from(r.Bytes()), spare(r.Bytes()) {
        for (std::uint32_t k = 0; k < r.frames; ++k)
            gains[k] = r.Up(k);
    }

    // Plays `copy` (the block's description, its data the engine's copy)
    // from output byte 0, fading in.
    void Start(const LoopingBlock& copy) {
        block = copy;
        gliding = false;
    }
    const LoopingBlock& Block() const { return block; }

    // A change is first heard at output byte `at` (a frame's first), or
    // where the last glide began if that is later: keeps the sound that
    // would have played from there, and returns where. Call GlideTo next;
    // the old copy is not read in between. Before the last glide began the
    // sound is not known any more: what plays there must not be written again.
    std::uint64_t HoldSoundFrom(std::uint64_t at) {
        if (ramp.frames == 0)
            return at;
        if (gliding)
            at = std::max(at, glideAt);
        Sound(at, spare.data(), spare.size());
        std::swap(from, spare);
        glideAt = at;
        gliding = true;
        return at;
    }
    // The first output byte that may be written again: where the last glide
    // began, 0 before any.
    std::uint64_t NotBefore() const { return gliding ? glideAt : 0; }
    // The copy after the change, which the sound goes to.
    void GlideTo(const char* copy) { block.data = copy; }

    // Output bytes [index, index + n), index and n whole samples.
    void Render(std::uint64_t index, unsigned char* out, std::size_t n) const {
        Sound(index, out, n);
        ramp.FadeIn(index, out, n);
    }

private:
    // What plays before the ramp at a start: the copy, and the sound held at
    // the last change going over into it.
    void Sound(std::uint64_t index, unsigned char* out, std::size_t n) const {
        block.Copy(index, out, n);
        if (!gliding || index + n <= glideAt || index >= glideAt + from.size())
            return;
        const std::uint64_t begin = std::max(index, glideAt);
        const std::uint64_t end = std::min<std::uint64_t>(index + n, glideAt + from.size());
        for (std::uint64_t x = begin; x < end; x += ramp.sampleBytes) {
            const double g = gains[(x - glideAt) / ramp.frameBytes];
            unsigned char* sample = out + (x - index);
            const double old = SampleLevel(from.data() + (x - glideAt), ramp.sampleBytes);
            StoreSample(sample, ramp.sampleBytes,
                        old + (SampleLevel(sample, ramp.sampleBytes) - old) * g);
        }
    }

    Ramp ramp;
    std::vector<double> gains; // the ramp's, frame by frame
    LoopingBlock block;
    // The sound held at the last change, from glideAt on, over the ramp.
    std::vector<unsigned char> from;
    std::vector<unsigned char> spare;
    std::uint64_t glideAt = 0;
    bool gliding = false;
};

} // namespace pellitra::waveout
