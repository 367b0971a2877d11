#pragma once

// Shared by the scalar and the vector fills; not for use outside synth/.

#include "synth/format.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <span>

namespace pellitra::fill {

// Every path writes one byte a sample, at every other byte of the block.
static_assert(kBytesPerSample == 1 && kChannels == 2, "the fills write 8-bit stereo");

// The level the formula adds to cos(x) * a: one below the silence of 0x80.
inline constexpr double kCentre = 127.0;

// Truncate toward zero and keep the sample's low bits. A frequency so large
// that the angle overflows gives NaN; it stores 0, as the x86 conversion would.
inline unsigned char ToSample(double y) {
    return std::isfinite(y) ? static_cast<unsigned char>(static_cast<long long>(y) & kSampleMask)
                            : 0;
}

// The formula itself, one byte: what every path must give.
inline unsigned char Sample(std::size_t i, double step, double phase, double amplitude) {
    return ToSample(std::cos(static_cast<double>(i) * step + phase) * amplitude + kCentre);
}

// The device reads the block concurrently: a relaxed atomic store.
inline void Store(std::span<unsigned char> block, std::size_t i, unsigned char v) {
    std::atomic_ref<unsigned char>(block[i]).store(v, std::memory_order_relaxed);
}

// Every other byte of block from first on, x = i * step + phase as Sample has it.
void Avx2(std::span<unsigned char> block, std::size_t first, double step, double phase,
          double amplitude);
void Avx512(std::span<unsigned char> block, std::size_t first, double step, double phase,
            double amplitude);

} // namespace pellitra::fill
