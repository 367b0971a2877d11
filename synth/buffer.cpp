#include "synth/buffer.h"

#include <atomic>
#include <cmath>

std::unique_ptr<unsigned char[]> buf;

namespace pellitra {

void FillChannel(Channel channel, double frequency, double phase, int amplitude)
{
    if (!buf)
        return;
    const double step = frequency * 3.1416 / kSampleRate;
    const double a = static_cast<double>(amplitude);
    for (std::size_t i = static_cast<std::size_t>(channel); i < kBufferSize; i += 2) {
        const double x = static_cast<double>(i) * step + phase;
        const double y = std::cos(x) * a + 127.0;
        // Truncate toward zero and keep the low 8 bits. A frequency so large that
        // the angle overflows gives NaN; it stores 0, as the x86 conversion would.
        const auto v =
            std::isfinite(y) ? static_cast<unsigned char>(static_cast<long long>(y) & 0xFF) : 0;
        // The device reads this byte concurrently: a relaxed atomic store.
        std::atomic_ref<unsigned char>(buf[i]).store(v, std::memory_order_relaxed);
    }
}

} // namespace pellitra
