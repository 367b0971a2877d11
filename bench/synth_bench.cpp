// FillChannel against its floor: the 44100 scalar cosines of the formula.
#include "synth/buffer.h"
#include "synth/units.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using pellitra::kBufferSize;

// One path on a block of its own; the default FillChannel takes the last.
// With bits16, the 16-bit block beside it too, as a device at 16 bits has;
// by the design's formula or --precise's.
void FillOnPath(benchmark::State& state, pellitra::FillPath path, bool bits16,
                pellitra::Formula formula) {
    std::vector<unsigned char> block(kBufferSize);
    std::vector<std::int16_t> block16(bits16 ? pellitra::kBlockSamples : 0);
    const auto frequency = static_cast<double>(state.range(0));
    for (auto _ : state) {
        pellitra::FillChannel(path, block, pellitra::Channel::Right, frequency, 0.5, 63, block16,
                              formula);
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
    using pellitra::Formula;
    for (const Formula formula : {Formula::Design, Formula::Precise}) {
        for (const bool bits16 : {false, true}) {
            for (const pellitra::FillPath path : pellitra::SupportedFillPaths()) {
                const std::string name =
                    std::string(formula == Formula::Precise ? "BM_Precise" : "BM_") +
                    (bits16 ? "FillChannel16/" : "FillChannel/") + pellitra::FillPathName(path);
                benchmark::RegisterBenchmark(name.c_str(), FillOnPath, path, bits16, formula)
                    ->Arg(1000)
                    ->Arg(20000)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
