#include "synth/buffer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

std::unique_ptr<unsigned char[]> buf;

namespace pellitra {

namespace {

// Truncate toward zero and keep the low 8 bits. A frequency so large that the
// angle overflows gives NaN; it stores 0, as the x86 conversion would.
unsigned char ToSample(double y) {
    return std::isfinite(y) ? static_cast<unsigned char>(static_cast<long long>(y) & 0xFF) : 0;
}

} // namespace

void FillChannel(Channel channel, double frequency, double phase, int amplitude) {
    if (!buf)
        return;
    const double step = frequency * 3.1416 / kSampleRate;
    const double a = static_cast<double>(amplitude);
    // The cosines go in blocks through a small array, so the loop around the
    // library call carries nothing else and the stores run on their own.
    constexpr std::size_t kBlock = 512;
    std::array<double, kBlock> cosines;
    for (std::size_t first = static_cast<std::size_t>(channel); first < kBufferSize;
         first += 2 * kBlock) {
        const std::size_t n = std::min(kBlock, (kBufferSize - first + 1) / 2);
        for (std::size_t k = 0; k < n; ++k)
            cosines[k] = std::cos(static_cast<double>(first + 2 * k) * step + phase);
        for (std::size_t k = 0; k < n; ++k) {
            const unsigned char v = ToSample(cosines[k] * a + 127.0);
            // The device reads this byte concurrently: a relaxed atomic store.
            std::atomic_ref<unsigned char>(buf[first + 2 * k]).store(v, std::memory_order_relaxed);
        }
    }
}

} // namespace pellitra
