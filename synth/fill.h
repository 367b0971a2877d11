#pragma once

// Shared by the scalar and the vector fills; not for use outside synth/.

#include "synth/format.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace pellitra::fill {

// Every path writes one sample at every other index of the block: a byte in
// the 8-bit block and, where there is one, a word at the same index of the
// 16-bit block.
static_assert(kBytesPerSample == 1 && kChannels == 2, "the fills write 8-bit stereo");
static_assert(kBytesPerSample16 == sizeof(std::int16_t), "the 16-bit block is of int16");

// The level the formula adds to cos(x) * a: one below the silence of 0x80.
inline constexpr double kCentre = 127.0;

// The low bits of a truncated level that a sample of type T holds, as the
// x86 conversion wraps.
template <class T> T LowBits(long long v) {
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
}

// Truncate toward zero and keep the sample's low bits. A frequency so large
// that the angle overflows gives NaN; it stores 0, as the x86 conversion would.
template <class T> T Truncated(double y) {
    return std::isfinite(y) ? LowBits<T>(static_cast<long long>(y)) : T{0};
}
// Rounded to the nearest whole number, halves away from zero; NaN stores 0 too.
template <class T> T Rounded(double y) {
    return std::isfinite(y) ? LowBits<T>(std::llround(y)) : T{0};
}

// One channel's fill: sample i at the angle x = (i - origin) * step + phase.
// The design's origin is 0, each sample at its own index; the precise one's
// is the channel's first index, so that both channels take frame k's angle.
struct Tone {
    double step = 0;
    double phase = 0;
    double amplitude = 0;
    std::size_t origin = 0;
    bool nearest = false; // rounded to the nearest step, else cut toward zero

    double Angle(std::size_t i) const { return static_cast<double>(i - origin) * step + phase; }
    template <class T> T Level(double y) const { return nearest ? Rounded<T>(y) : Truncated<T>(y); }
};

// The formula itself, one sample of each block: what every path must give.
// Both take cos(x) * a first; the scale by 256 is exact.
inline unsigned char Sample(std::size_t i, const Tone& t) {
    return t.Level<unsigned char>(std::cos(t.Angle(i)) * t.amplitude + kCentre);
}
inline std::int16_t Sample16(std::size_t i, const Tone& t) {
    return t.Level<std::int16_t>(std::cos(t.Angle(i)) * t.amplitude * kScale16);
}

// Every reader of the block runs on the fill's own thread (the trace, the
// engines' copies at a start and at each rewrite), so nothing needs the store
// atomic; relaxed, it costs nothing either.
template <class T> void Store(std::span<T> block, std::size_t i, T v) {
    std::atomic_ref<T>(block[i]).store(v, std::memory_order_relaxed);
}

// Every other sample of block from first on, as Sample has it, and the same
// indexes of block16 unless it is empty; it is then as long as block.
void Avx2(std::span<unsigned char> block, std::span<std::int16_t> block16, std::size_t first,
          const Tone& tone);
void Avx512(std::span<unsigned char> block, std::span<std::int16_t> block16, std::size_t first,
            const Tone& tone);

} // namespace pellitra::fill
