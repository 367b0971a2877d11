// Plays a block that is unique at every position, records the sink's monitor
// and walks the recording against the block byte by byte, to count dropouts.
//   pellitra_dropouts SECONDS [PERIOD_MS HOLD_MS]
// With a period, 10 ms monitor recorders come and go meanwhile, as a mixer's
// level meters do: a new one every PERIOD_MS, each kept for HOLD_MS. Load, if wanted, comes from
// outside. Prints "key value" lines for scripts/perf.sh. Needs a server: run it under
// scripts/sound-server.sh.
#include "audio/device.h"
#include "synth/buffer.h"
#include "tests/support/monitor.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace pellitra::test;

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int period = argc > 2 ? std::atoi(argv[2]) : 0;
    const int hold = argc > 3 ? std::atoi(argv[3]) : period / 2;
    if (const std::string rc = PrepareDevice(); rc != "0") {
        std::fprintf(stderr, "%s\n", rc.c_str());
        return 1;
    }
    FillPattern(buf.get(), pellitra::kBufferSize, 17);
    std::optional<MonitorChurn> meters;
    if (period > 0)
        meters.emplace(period, hold);
    MonitorRecording rec;
    if (const std::string rc = GenFreq(); rc != "0") {
        std::fprintf(stderr, "%s\n", rc.c_str());
        return 1;
    }
    WaveOutStats stats;
    SleepMs(seconds * 1000 / 2);
    waveOutGetStats(ghwo, &stats);
    const std::uint64_t latency = stats.latencyUsec;
    SleepMs(seconds * 1000 - seconds * 1000 / 2);
    const auto data = rec.Stop();
    waveOutGetStats(ghwo, &stats);
    meters.reset();
    const LoopWalk walk = WalkLoop(data, buf.get(), pellitra::kBufferSize);
    StopGen();
    CloseDevice();
    std::printf("seconds %.1f\n", static_cast<double>(walk.followed) / 88200);
    std::printf("dropouts %d\n", walk.dropouts);
    std::printf("longest_gap_frames %zu\n", walk.longestGap);
    std::printf("first_gap_after_frames %zu\n", walk.firstGapAt);
    std::printf("skipped_frames %zu\n", walk.skippedFrames);
    std::printf("changed_bytes %d\n", walk.changedBytes);
    std::printf("underflows %llu\n", static_cast<unsigned long long>(stats.underflows));
    std::printf("latency_ms %.1f\n", static_cast<double>(latency) / 1000);
    std::printf("tlength_bytes %u\n", stats.tlengthBytes);
    return walk.start == pellitra::test::npos ? 1 : 0;
}
