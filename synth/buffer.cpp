/*
 * Fills one channel of the shared sample blocks with a cosine tone. A call that names only a
 * channel works on the global blocks, goes through the overload that picks the fastest path, and
 * ends in the one that turns frequency, phase and formula into a Tone and dispatches it. Once the
 * samples are written, the installed hook is told which block changed. Calls on a caller's own
 * blocks skip the hook.
 */
#include "synth/buffer.h"

#include "synth/fill.h"
#include "synth/units.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <numbers>

std::unique_ptr<unsigned char[]> buf;
std::unique_ptr<std::int16_t[]> buf16;

namespace pellitra {

namespace {

// Interface thread only, like the fill.
BlockRewritten blockRewritten = nullptr;

void FillScalar(std::span<unsigned char> block, std::span<std::int16_t> block16, std::size_t first,
                const fill::Tone& tone) {
    // The cosines go in blocks through a small array, so the loop around the
    // library call carries nothing else and the stores run on their own.
    constexpr std::size_t kBlock = 512;
    std::array<double, kBlock> cosines;
    for (; first < block.size(); first += 2 * kBlock) {
        // Rounds up, so an odd remainder still counts its last sample: 5 bytes from index 0 hold 3
        // samples. For 88200 bytes the last pass has n = 68 on either channel.
        const std::size_t n = std::min(kBlock, (block.size() - first + 1) / 2);
        for (std::size_t k = 0; k < n; ++k)
            cosines[k] = std::cos(tone.Angle(first + 2 * k));
        const double a = tone.amplitude;
        for (std::size_t k = 0; k < n; ++k)
            fill::Store(block, first + 2 * k,
                        tone.Level<unsigned char>(cosines[k] * a + fill::kCentre));
        // The 16-bit pass reuses the cosines already computed, so both blocks come from the same
        // angles.
        if (block16.empty())
            continue;
        for (std::size_t k = 0; k < n; ++k)
            fill::Store(block16, first + 2 * k,
                        tone.Level<std::int16_t>(cosines[k] * a * kScale16));
    }
}

std::span<const FillPath> Detect() {
    // Static, because the returned span points into it. Slowest first, so that a prefix of n
    // entries is the supported set and its last entry the fastest.
    static constexpr std::array<FillPath, 3> all{FillPath::Scalar, FillPath::Avx2,
                                                 FillPath::Avx512};
    // The vector cosines need the processor's and the system's support for
    // the wider registers; __builtin_cpu_supports asks both.
    __builtin_cpu_init();
    std::size_t n = 1;
    if (__builtin_cpu_supports("avx2")) {
        n = 2;
        if (__builtin_cpu_supports("avx512f"))
            n = 3;
    }
    return std::span(all).first(n);
}

} // namespace

std::span<const FillPath> SupportedFillPaths() {
    static const std::span<const FillPath> supported = Detect();
    return supported;
}

const char* FillPathName(FillPath path) {
    switch (path) {
    case FillPath::Scalar:
        return "scalar";
    case FillPath::Avx2:
        return "avx2";
    case FillPath::Avx512:
        return "avx512";
    }
    return "?";
}

void FillChannel(FillPath path, std::span<unsigned char> block, Channel channel, double frequency,
                 double phase, int amplitude, std::span<std::int16_t> block16, Formula formula) {
    // The paths index both blocks alike.
    assert(block16.empty() || block16.size() == block.size());
    const bool precise = formula == Formula::Precise;
    const std::size_t first = SampleIndex(0, channel);
    fill::Tone tone;
    // The step is per interleaved index, and a channel's samples lie two apart, so pi here gives 2
    // * pi * frequency / kSampleRate a frame.
    tone.step = frequency * (precise ? std::numbers::pi : kFillPi) / kSampleRate;
    tone.phase = phase;
    tone.amplitude = static_cast<double>(amplitude);
    // With first = 1 for the right channel, the precise fill starts at the bare phase; the
    // design's starts one step later.
    tone.origin = precise ? first : 0;
    tone.nearest = precise;
    switch (path) {
    case FillPath::Scalar:
        FillScalar(block, block16, first, tone);
        break;
    case FillPath::Avx2:
        fill::Avx2(block, block16, first, tone);
        break;
    case FillPath::Avx512:
        fill::Avx512(block, block16, first, tone);
        break;
    }
}

void FillChannel(std::span<unsigned char> block, Channel channel, double frequency, double phase,
                 int amplitude, std::span<std::int16_t> block16, Formula formula) {
    // Scalar is always listed, so back() has an element to return.
    static const FillPath best = SupportedFillPaths().back();
    FillChannel(best, block, channel, frequency, phase, amplitude, block16, formula);
}

void FillChannel(Channel channel, double frequency, double phase, int amplitude, Formula formula) {
    if (!buf)
        return;
    std::span<std::int16_t> block16;
    // kBlockSamples equals kBufferSize, 88200 each, which meets the equal-size assertion.
    if (buf16)
        block16 = std::span(buf16.get(), kBlockSamples);
    FillChannel(std::span(buf.get(), kBufferSize), channel, frequency, phase, amplitude, block16,
                formula);
    // A device may be playing it with the old samples already on their way.
    if (blockRewritten == nullptr)
        return;
    // The hook takes bytes, hence kBufferSize16, 176400, rather than the sample count.
    if (buf16)
        blockRewritten(buf16.get(), kBufferSize16);
    else
        blockRewritten(buf.get(), kBufferSize);
}

void SetBlockRewritten(BlockRewritten hook) {
    blockRewritten = hook;
}

} // namespace pellitra
