// FillChannel against its floor: the 44100 cosines it cannot avoid.
#include "synth/buffer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using pellitra::kBufferSize;

void BM_FillChannel(benchmark::State& state) {
    buf = std::make_unique<unsigned char[]>(kBufferSize);
    const auto frequency = static_cast<double>(state.range(0));
    for (auto _ : state) {
        pellitra::FillChannel(pellitra::Channel::Right, frequency, 0.5, 63);
        benchmark::ClobberMemory();
    }
    buf.reset();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBufferSize / 2));
}

// The same angles, cosines only: nothing stored, nothing converted.
void BM_CosFloor(benchmark::State& state) {
    const double step = static_cast<double>(state.range(0)) * 3.1416 / pellitra::kSampleRate;
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t i = 1; i < kBufferSize; i += 2)
            sum += std::cos(static_cast<double>(i) * step + 0.5);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBufferSize / 2));
}

// 1000 Hz is the start tone, 20000 the slider's top: the angles' range differs.
BENCHMARK(BM_FillChannel)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CosFloor)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// MRepaint and a slider event end to end: form_bench.cpp.

} // namespace

BENCHMARK_MAIN();
