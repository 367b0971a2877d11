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

// The formula itself, one sample of each block: what every path must give.
// Both take cos(x) * a first; the scale by 256 is exact.
inline unsigned char Sample(std::size_t i, double step, double phase, double amplitude) {
    return Truncated<unsigned char>(std::cos(static_cast<double>(i) * step + phase) * amplitude +
                                    kCentre);
}
inline std::int16_t Sample16(std::size_t i, double step, double phase, double amplitude) {
    return Truncated<std::int16_t>(std::cos(static_cast<double>(i) * step + phase) * amplitude *
                                   kScale16);
}

// The device reads the block concurrently: a relaxed atomic store.
template <class T> void Store(std::span<T> block, std::size_t i, T v) {
    std::atomic_ref<T>(block[i]).store(v, std::memory_order_relaxed);
}

// Every other sample of block from first on, x = i * step + phase as Sample
// has it, and the same indexes of block16 unless it is empty; it is then as
// long as block.
void Avx2(std::span<unsigned char> block, std::span<std::int16_t> block16, std::size_t first,
          double step, double phase, double amplitude);
void Avx512(std::span<unsigned char> block, std::span<std::int16_t> block16, std::size_t first,
            double step, double phase, double amplitude);

} // namespace pellitra::fill
