// FillChannel against its floor: the 44100 scalar cosines of the formula.
#include "synth/buffer.h"
#include "synth/units.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using pellitra::kBufferSize;

// One path on a block of its own; the default FillChannel takes the last.
void FillOnPath(benchmark::State& state, pellitra::FillPath path) {
    std::vector<unsigned char> block(kBufferSize);
    const auto frequency = static_cast<double>(state.range(0));
    for (auto _ : state) {
        pellitra::FillChannel(path, block, pellitra::Channel::Right, frequency, 0.5, 63);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBufferSize / 2));
}

// The same angles, cosines only: nothing stored, nothing converted. The goal
// is a fill within 0.4 of this.
void BM_CosFloor(benchmark::State& state) {
    const double step =
        static_cast<double>(state.range(0)) * pellitra::kFillPi / pellitra::kSampleRate;
    for (auto _ : state) {
        double sum = 0.0;
        for (std::size_t i = 1; i < kBufferSize; i += 2)
            sum += std::cos(static_cast<double>(i) * step + 0.5);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kBufferSize / 2));
}

// 1000 Hz is the start tone, 20000 the slider's top: the angles' range differs.
BENCHMARK(BM_CosFloor)->Arg(1000)->Arg(20000)->Unit(benchmark::kMicrosecond);

// MRepaint and a slider event end to end: form_bench.cpp.

} // namespace

int main(int argc, char** argv) {
    for (const pellitra::FillPath path : pellitra::SupportedFillPaths()) {
        const std::string name = std::string("BM_FillChannel/") + pellitra::FillPathName(path);
        benchmark::RegisterBenchmark(name.c_str(), FillOnPath, path)
            ->Arg(1000)
            ->Arg(20000)
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
