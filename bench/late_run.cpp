// Changes while playing on a starved machine, at the 16-bit sink with the
// fade: a 200 Hz tone turned over and back, which a glide carries through
// zero and a cut glide jumps across, beside a steady 300 Hz one.
//   pellitra_late hold MS [CHANGES]         each change's thread held MS ms
//                                           between placing it and writing it
//   pellitra_late send MS [CHANGES]         held after the write, before it is sent
//   pellitra_late stop MS PERIOD [CHANGES]  the whole process stopped for MS ms
//                                           every PERIOD ms, give or take 10
// Prints "key value" lines: the glides cut (places where the sound bends
// more than the tones do), the largest step and bend against the tones'
// own, and the changes the engine found late. Run it under
// scripts/sound-server.sh.
#include "audio/device.h"
#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "synth/format.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pellitra::test;
using pellitra::Channel;

namespace {

int LargestStep(const std::vector<std::int16_t>& data) {
    int largest = 0;
    for (std::size_t i = 2; i < data.size(); ++i)
        largest = std::max(largest, std::abs(data[i] - data[i - 2]));
    return largest;
}

// Stops the parent for `ms` every `period` ms, give or take 10.
pid_t StopNowAndThen(int ms, int period) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0)
        return child;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> gap(period - 10, period + 10);
    for (;;) {
        usleep(static_cast<useconds_t>(gap(random) * 1000));
        kill(parent, SIGSTOP);
        usleep(static_cast<useconds_t>(ms * 1000));
        kill(parent, SIGCONT);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string mode = argc > 1 ? argv[1] : "hold";
    const int ms = argc > 2 ? std::atoi(argv[2]) : 20;
    const int period = mode == "stop" && argc > 3 ? std::atoi(argv[3]) : 70;
    const int changes =
        std::atoi(argc > (mode == "stop" ? 4 : 3) ? argv[mode == "stop" ? 4 : 3] : "10");
    // Apart enough that each glide is over before the next change.
    const int everyMs = mode == "stop" ? 40 : 150;
    if (!UseTestSink(Depth::Bits16)) {
        std::fprintf(stderr, "no 16-bit sink\n");
        return 1;
    }
    if (OnPipeWire())
        pellitra::failpoint::FailNext(pellitra::failpoint::Call::NativeOpen);
    if (const std::string rc = PrepareDevice(DeviceSettings{.bits = 16}); rc != "0") {
        std::fprintf(stderr, "%s\n", rc.c_str());
        return 1;
    }
    pellitra::FillChannel(Channel::Left, 200, 0, 126);
    pellitra::FillChannel(Channel::Right, 300, 0, 126);
    std::vector<std::vector<std::int16_t>> versions{
        {buf16.get(), buf16.get() + pellitra::kBlockSamples}};
    if (mode == "hold")
        pellitra::failpoint::HoldNext(pellitra::failpoint::Call::RewriteHold, ms, changes);
    else if (mode == "send")
        pellitra::failpoint::HoldNext(pellitra::failpoint::Call::RewriteSend, ms, changes);
    std::vector<std::int16_t> data;
    {
        MonitorRecording rec(Tap::Sink, Depth::Bits16);
        SleepMs(100);
        if (GenFreq() != "0")
            return 1;
        SleepMs(300);
        const pid_t stopper = mode == "stop" ? StopNowAndThen(ms, period) : -1;
        for (int k = 0; k < changes; ++k) {
            pellitra::FillChannel(Channel::Left, 200, k % 2 ? 0 : std::numbers::pi, 126);
            if (k < 2)
                versions.emplace_back(buf16.get(), buf16.get() + pellitra::kBlockSamples);
            SleepMs(everyMs);
        }
        if (stopper > 0) {
            kill(stopper, SIGKILL);
            waitpid(stopper, nullptr, 0);
            kill(getpid(), SIGCONT);
        }
        SleepMs(300);
        data = Samples16(rec.Stop());
    }
    WaveOutStats stats;
    waveOutGetStats(ghwo, &stats);
    StopGen();
    CloseDevice();
    UseTestSink(Depth::Bits8);
    int ownStep = 0;
    int ownBend = 0;
    for (const auto& v : versions) {
        ownStep = std::max(ownStep, LargestStep(v));
        ownBend = std::max(ownBend, LargestBend(v));
    }
    const int limit = 2 * ownBend + 16;
    std::printf("changes %d\n", changes);
    std::printf("glides_cut %zu\n", BentPlaces(data, limit, everyMs / 2));
    std::printf("largest_step %d\nown_step %d\n", LargestStep(data), ownStep);
    std::printf("largest_bend %d\nown_bend %d\n", LargestBend(data), ownBend);
    std::printf("late_changes %llu\nunderflows %llu\n",
                static_cast<unsigned long long>(stats.lateChanges),
                static_cast<unsigned long long>(stats.underflows));
    return 0;
}
