// What an engine's thread spends on one quantum of 1024 frames: the copy
// alone, and the copy with a glide into a change, which must cost little
// more; and the copy of the block that each change takes on the program's
// thread.
#include "waveout/sound.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using pellitra::waveout::Glide;
using pellitra::waveout::LoopingBlock;
using pellitra::waveout::Ramp;

constexpr std::size_t kBlock = 88200;
constexpr std::size_t kQuantum = 1024 * 2;
constexpr Ramp kTenMs{441, 2, 1};

std::vector<unsigned char> Pattern(unsigned seed) {
    std::vector<unsigned char> block(kBlock);
    for (std::size_t i = 0; i < kBlock; ++i)
        block[i] = static_cast<unsigned char>((i * 37 + seed) % 251);
    return block;
}

LoopingBlock Over(const std::vector<unsigned char>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size(), 0, 0x80};
}

// A quantum well past the start's ramp, with a glide under way through all
// of it (arg 1) or none (arg 0).
void BM_RenderQuantum(benchmark::State& state) {
    const auto a = Pattern(1), b = Pattern(2);
    Glide glide(kTenMs);
    glide.Start(Over(a));
    const std::uint64_t at = 10 * kQuantum;
    if (state.range(0) != 0) {
        glide.HoldSoundFrom(at);
        glide.GlideTo(reinterpret_cast<const char*>(b.data()));
    }
    std::vector<unsigned char> out(kQuantum);
    for (auto _ : state) {
        glide.Render(at, out.data(), out.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RenderQuantum)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What a change costs before anything is heard: the block copied, and the
// sound held to glide from.
void BM_Change(benchmark::State& state) {
    const auto a = Pattern(1);
    const LoopingBlock block = Over(a);
    std::vector<unsigned char> copy;
    Glide glide(kTenMs);
    glide.Start(block);
    for (auto _ : state) {
        block.Snapshot(copy);
        glide.HoldSoundFrom(kQuantum);
        glide.GlideTo(reinterpret_cast<const char*>(copy.data()));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Change)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
