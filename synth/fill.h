#pragma once

// Shared by the scalar and the vector fills; not for use outside synth/.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <span>

namespace pellitra::fill {

// Truncate toward zero and keep the low 8 bits. A frequency so large that the
// angle overflows gives NaN; it stores 0, as the x86 conversion would.
inline unsigned char ToSample(double y) {
    return std::isfinite(y) ? static_cast<unsigned char>(static_cast<long long>(y) & 0xFF) : 0;
}

// The formula itself, one byte: what every path must give.
inline unsigned char Sample(std::size_t i, double step, double phase, double amplitude) {
    return ToSample(std::cos(static_cast<double>(i) * step + phase) * amplitude + 127.0);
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
