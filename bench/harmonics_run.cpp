// How clean a tone is, in the block the device plays (the formula's own
// figure) and in whole seconds of what the sink got: how far below it its
// largest harmonic (2f to 10f) and its largest line within 5 Hz of it stand,
// and the phase from the left channel to the right one, the right one's
// phase typed in degrees (0 unless given), at 8 or 16 bits, by the design's
// formula or the precise one. With "sox" in place of the formula, SoX's own
// sine at -6 dBFS, recorded the same way.
//   pellitra_harmonics BITS LEVEL [SECONDS] [design|precise|sox] [HZ] [DEGREES]
// Prints "key value" lines for scripts/perf.sh. Needs a server: run it under
// scripts/sound-server.sh.
#include "audio/device.h"
#include "synth/buffer.h"
#include "synth/format.h"
#include "synth/units.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/spectrum.h"
#include "tests/support/tone.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

using namespace pellitra::test;

namespace {

constexpr int kHarmonics = 10;
// The once-a-second seam spreads each harmonic over its neighbours: a
// harmonic's power is that of the bins this near it.
constexpr int kSkirtHz = 10;
// How near the tone a line counts as the seam's, or a wobble of the tone's.
constexpr int kNearHz = 5;
constexpr int kRate = pellitra::kSampleRate;

struct Figures {
    double harmonicDbc = 0; // the largest of 2f to 10f, the worse channel
    double nearDbc = 0;     // the largest line within kNearHz, the tone's excepted
    double degrees = 0;     // from the left channel's line at f to the right one's
};

double Around(const Lines& lines, const std::vector<double>& x, int hz) {
    double power = 0;
    for (int m = hz - kSkirtHz; m <= hz + kSkirtHz; ++m)
        power += lines.Power(x, m);
    return power;
}

Figures OneChannel(const Lines& lines, const std::vector<double>& x, int hz) {
    Figures f;
    const double tone = lines.Power(x, hz);
    double largest = 0;
    // Harmonics that fold back above half the rate are not the staircase's.
    for (int h = 2; h <= kHarmonics && h * hz < kRate / 2; ++h)
        largest = std::max(largest, Around(lines, x, h * hz));
    f.harmonicDbc = largest > 0 ? Db(largest, Around(lines, x, hz)) : -999;
    double near = 0;
    for (int m = hz - kNearHz; m <= hz + kNearHz; ++m)
        if (m != hz)
            near = std::max(near, lines.Power(x, m));
    // A line of exactly nothing: the arithmetic's floor.
    f.nearDbc = std::max(Db(near, tone), -300.0);
    return f;
}

// Whole seconds of interleaved samples from frame `first` on.
template <class T>
Figures Measure(const Lines& lines, const std::vector<T>& samples, std::size_t first,
                std::size_t frames, int hz) {
    const auto left = ChannelOf(samples, first, frames, 0);
    const auto right = ChannelOf(samples, first, frames, 1);
    const Figures l = OneChannel(lines, left, hz);
    const Figures r = OneChannel(lines, right, hz);
    Figures f;
    f.harmonicDbc = std::max(l.harmonicDbc, r.harmonicDbc);
    f.nearDbc = std::max(l.nearDbc, r.nearDbc);
    f.degrees = DegreesBetween(lines.At(left, hz), lines.At(right, hz));
    return f;
}

void Print(const char* where, const Figures& f) {
    std::printf("%s_dbc %.1f\n%s_near_dbc %.1f\n%s_degrees %.2f\n", where, f.harmonicDbc, where,
                f.nearDbc, where, f.degrees);
}

// What the sink got, as samples of the block's kind.
template <class T> std::vector<T> AsSamples(const std::vector<unsigned char>& bytes) {
    if constexpr (sizeof(T) == 2)
        return Samples16(bytes);
    else
        return bytes;
}

// Whole seconds from half a second after the first sound, past a ramp.
template <class T>
int MeasureRecording(const Lines& lines, const std::vector<T>& data, int seconds, int hz) {
    const std::size_t first = FirstSound(data);
    const std::size_t from = first / 2 + kRate / 2;
    const std::size_t frames = static_cast<std::size_t>(seconds) * kRate;
    if (first == npos || data.size() / 2 < from + frames) {
        std::fprintf(stderr, "the sink got less than %d s of the tone\n", seconds);
        return 1;
    }
    Print("sink", Measure(lines, data, from, frames, hz));
    std::printf("seconds %d\n", seconds);
    return 0;
}

template <class T> int MeasureOurs(const T* block, int seconds, Depth depth, int hz) {
    const Lines lines;
    const std::vector<T> played(block, block + pellitra::kBlockSamples);
    Print("formula", Measure(lines, played, 0, pellitra::kBlockFrames, hz));

    MonitorRecording rec(Tap::Sink, depth);
    if (const std::string rc = GenFreq(); rc != "0") {
        std::fprintf(stderr, "%s\n", rc.c_str());
        return 1;
    }
    SleepMs(seconds * 1000 + 1500);
    const auto data = AsSamples<T>(rec.Stop());
    StopGen();
    return MeasureRecording(lines, data, seconds, hz);
}

// SoX's sine, half of full scale (-6 dBFS) in both channels, in the sink's
// sample size, played to the default sink while it is recorded.
template <class T> int MeasureSox(int bits, int seconds, Depth depth, int hz) {
    const std::string length = std::to_string(seconds + 2);
    const std::string size = std::to_string(bits);
    const std::string frequency = std::to_string(hz);
    const char* argv[] = {
        "play",       "-q",    "-n",           "-r",   "44100",           "-c",  "2",   "-b",
        size.c_str(), "synth", length.c_str(), "sine", frequency.c_str(), "vol", "0.5", nullptr};
    MonitorRecording rec(Tap::Sink, depth);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        std::fprintf(stderr, "SoX's play would not start\n");
        return 1;
    }
    int status = 0;
    waitpid(child, &status, 0);
    const auto data = AsSamples<T>(rec.Stop());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "SoX's play failed\n");
        return 1;
    }
    return MeasureRecording(Lines(), data, seconds, hz);
}

} // namespace

int main(int argc, char* argv[]) {
    const int bits = argc > 1 ? std::atoi(argv[1]) : 8;
    const int level = argc > 2 ? std::atoi(argv[2]) : 1;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 4;
    const std::string formula = argc > 4 ? argv[4] : "design";
    const int hz = argc > 5 ? std::atoi(argv[5]) : 1000;
    const double degrees = argc > 6 ? std::atof(argv[6]) : 0;
    const Depth depth = bits == 16 ? Depth::Bits16 : Depth::Bits8;
    if (!UseTestSink(depth)) {
        std::fprintf(stderr, "the server kept its default sink\n");
        return 1;
    }
    std::printf("bits %d\nhz %d\n", bits, hz);
    int rc = 0;
    if (formula == "sox") {
        rc = bits == 16 ? MeasureSox<std::int16_t>(bits, seconds, depth, hz)
                        : MeasureSox<unsigned char>(bits, seconds, depth, hz);
    } else {
        if (const std::string status = PrepareDevice(DeviceSettings{.bits = bits}); status != "0") {
            std::fprintf(stderr, "%s\n", status.c_str());
            return 1;
        }
        const auto f =
            formula == "precise" ? pellitra::Formula::Precise : pellitra::Formula::Design;
        pellitra::FillChannel(pellitra::Channel::Left, hz, 0, level, f);
        pellitra::FillChannel(pellitra::Channel::Right, hz, pellitra::DegreesToRadians(degrees),
                              level, f);
        std::printf("level %d\n", level);
        rc = bits == 16 ? MeasureOurs(buf16.get(), seconds, depth, hz)
                        : MeasureOurs(buf.get(), seconds, depth, hz);
        CloseDevice();
    }
    UseTestSink(Depth::Bits8);
    return rc;
}
