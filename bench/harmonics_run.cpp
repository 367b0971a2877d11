// How far below a 1000 Hz tone its largest harmonic (2f to 10f) stands: in
// the block the device plays, the formula's own figure, and in whole seconds
// of what the sink got, at 8 or 16 bits.
//   pellitra_harmonics BITS LEVEL [SECONDS]
// Prints "key value" lines for scripts/perf.sh. Needs a server: run it under
// scripts/sound-server.sh.
#include "audio/device.h"
#include "synth/buffer.h"
#include "synth/format.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

using namespace pellitra::test;

namespace {

constexpr int kToneHz = 1000;
constexpr int kHarmonics = 10;
// The once-a-second seam spreads each line over its neighbours: a line's
// power is that of the bins this near it.
constexpr int kSkirtHz = 10;
constexpr int kRate = pellitra::kSampleRate;

// The block loops once a second, so what plays has a line at each whole
// hertz and nothing between: a DFT over whole seconds finds each line in its
// own bin, wherever the seconds begin in the block. A line at m Hz turns by
// m / kRate of a circle a frame.
class Lines {
public:
    Lines() : turn(kRate) {
        for (int k = 0; k < kRate; ++k)
            turn[k] = std::polar(1.0, -2 * std::numbers::pi * k / kRate);
    }

    // Power of whole seconds of one channel at m Hz and the bins beside it.
    double Around(const std::vector<double>& x, int hz) const {
        double power = 0;
        for (int m = hz - kSkirtHz; m <= hz + kSkirtHz; ++m) {
            std::complex<double> sum = 0;
            std::size_t k = 0;
            for (const double v : x) {
                sum += v * turn[k];
                k += static_cast<std::size_t>(m);
                if (k >= kRate)
                    k -= kRate;
            }
            power += std::norm(sum);
        }
        return power;
    }

    // The largest harmonic below the tone, in dB.
    double LargestHarmonicDb(const std::vector<double>& x) const {
        const double tone = Around(x, kToneHz);
        double largest = 0;
        for (int h = 2; h <= kHarmonics; ++h)
            largest = std::max(largest, Around(x, h * kToneHz));
        return 10 * std::log10(largest / tone);
    }

private:
    std::vector<std::complex<double>> turn;
};

// One channel of `frames` frames of interleaved samples from frame `first` on.
template <class T>
std::vector<double> Channel(const std::vector<T>& samples, std::size_t first, std::size_t frames,
                            int channel) {
    std::vector<double> x(frames);
    for (std::size_t n = 0; n < frames; ++n)
        x[n] = samples[2 * (first + n) + channel];
    return x;
}

// The worse of the two channels.
template <class T>
double LargestHarmonicDb(const Lines& lines, const std::vector<T>& samples, std::size_t first,
                         std::size_t frames) {
    return std::max(lines.LargestHarmonicDb(Channel(samples, first, frames, 0)),
                    lines.LargestHarmonicDb(Channel(samples, first, frames, 1)));
}

template <class T> int Measure(const T* block, int seconds, Depth depth) {
    const Lines lines;
    const std::vector<T> played(block, block + pellitra::kBlockSamples);
    std::printf("formula_dbc %.1f\n", LargestHarmonicDb(lines, played, 0, pellitra::kBlockFrames));

    MonitorRecording rec(Tap::Sink, depth);
    if (const std::string rc = GenFreq(); rc != "0") {
        std::fprintf(stderr, "%s\n", rc.c_str());
        return 1;
    }
    SleepMs(seconds * 1000 + 1500);
    const auto bytes = rec.Stop();
    std::vector<T> data;
    if constexpr (sizeof(T) == 2)
        data = Samples16(bytes);
    else
        data = bytes;
    // Past the start's ramp, whole seconds.
    const std::size_t first = FirstSound(data);
    const std::size_t from = first / 2 + kRate / 2;
    const std::size_t frames = static_cast<std::size_t>(seconds) * kRate;
    if (first == npos || data.size() / 2 < from + frames) {
        std::fprintf(stderr, "the sink got less than %d s of the tone\n", seconds);
        return 1;
    }
    std::printf("sink_dbc %.1f\n", LargestHarmonicDb(lines, data, from, frames));
    std::printf("seconds %d\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const int bits = argc > 1 ? std::atoi(argv[1]) : 8;
    const int level = argc > 2 ? std::atoi(argv[2]) : 1;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 4;
    const Depth depth = bits == 16 ? Depth::Bits16 : Depth::Bits8;
    if (!UseTestSink(depth)) {
        std::fprintf(stderr, "the server kept its default sink\n");
        return 1;
    }
    SetSampleBits(bits);
    if (const std::string rc = PrepareDevice(); rc != "0") {
        std::fprintf(stderr, "%s\n", rc.c_str());
        return 1;
    }
    for (const pellitra::Channel channel : {pellitra::Channel::Left, pellitra::Channel::Right})
        pellitra::FillChannel(channel, kToneHz, 0, level);
    std::printf("bits %d\nlevel %d\n", bits, level);
    const int rc =
        bits == 16 ? Measure(buf16.get(), seconds, depth) : Measure(buf.get(), seconds, depth);
    StopGen();
    CloseDevice();
    UseTestSink(Depth::Bits8);
    return rc;
}
