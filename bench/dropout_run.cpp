// Plays a block that is unique at every position, records the sink's monitor
// and walks the recording against the block byte by byte, to count dropouts.
//   pellitra_dropouts SECONDS [PERIOD_MS HOLD_MS]
// With a period, 10 ms monitor recorders come and go meanwhile, as a mixer's
// level meters do: a new one every PERIOD_MS, each kept for HOLD_MS. With
// PELLITRA_SECOND_RECORDER set, a second recording runs beside the first and
// is walked too: a gap that only one of them has was lost on its way to that
// recorder, not at the sink. With PELLITRA_EXTERNAL_PLAYER set to a command,
// that command plays the same block from a WAV file (its path appended)
// in place of ours, so that another player is measured the same way.
// Load, if wanted, comes from
// outside. Prints "key value" lines for scripts/perf.sh. Needs a server: run it under
// scripts/sound-server.sh.
#include "audio/device.h"
#include "synth/buffer.h"
#include "synth/format.h"
#include "tests/support/load.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace pellitra::test;

int main(int argc, char* argv[]) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    const int period = argc > 2 ? std::atoi(argv[2]) : 0;
    const int hold = argc > 3 ? std::atoi(argv[3]) : period / 2;
    // The walk compares every byte from byte 0 on: the bare device, unramped.
    if (const std::string rc = PrepareDevice(DeviceSettings{.fadeMs = 0}); rc != "0") {
        std::fprintf(stderr, "%s\n", rc.c_str());
        return 1;
    }
    FillPattern(buf.get(), pellitra::kBufferSize, 17);
    std::optional<MonitorChurn> meters;
    if (period > 0)
        meters.emplace(period, hold);
    MonitorRecording rec;
    std::optional<MonitorRecording> second;
    if (std::getenv("PELLITRA_SECOND_RECORDER") != nullptr)
        second.emplace(Tap::Monitor);
    const char* external = std::getenv("PELLITRA_EXTERNAL_PLAYER");
    std::string file;
    pid_t player = -1;
    if (external != nullptr) {
        file = "/tmp/pellitra-block-" + std::to_string(getpid()) + ".wav";
        std::ofstream out(file, std::ios::binary);
        const auto le = [&out](std::uint32_t v, int bytes) {
            for (int b = 0; b < bytes; ++b)
                out.put(static_cast<char>((v >> (8 * b)) & 0xFF));
        };
        const auto data = static_cast<std::uint32_t>(pellitra::kBufferSize * (seconds + 3));
        out << "RIFF";
        le(36 + data, 4);
        out << "WAVEfmt ";
        le(16, 4); // the fmt chunk's size, then PCM in the block's own format
        le(1, 2);
        le(pellitra::kChannels, 2);
        le(pellitra::kSampleRate, 4);
        le(pellitra::kBytesPerSecond, 4);
        le(pellitra::kFrameSize, 2);
        le(pellitra::kBitsPerSample, 2);
        out << "data";
        le(data, 4);
        for (int s = 0; s < seconds + 3; ++s)
            out.write(reinterpret_cast<const char*>(buf.get()), pellitra::kBufferSize);
        out.close();
        player = fork();
        if (player == 0) {
            execl("/bin/sh", "sh", "-c", (std::string(external) + " \"$0\"").c_str(), file.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
    } else if (const std::string rc = GenFreq(); rc != "0") {
        std::fprintf(stderr, "%s\n", rc.c_str());
        return 1;
    }
    WaveOutStats stats;
    SleepMs(seconds * 1000 / 2);
    waveOutGetStats(ghwo, &stats);
    const std::uint64_t ahead = stats.aheadUsec;
    const std::uint64_t sink = stats.sinkUsec;
    SleepMs(seconds * 1000 - seconds * 1000 / 2);
    const auto data = rec.Stop();
    const auto secondData = second ? second->Stop() : std::vector<unsigned char>();
    waveOutGetStats(ghwo, &stats);
    meters.reset();
    if (player > 0) {
        kill(player, SIGTERM);
        waitpid(player, nullptr, 0);
        unlink(file.c_str());
    }
    const LoopWalk walk = WalkLoop(data, buf.get(), pellitra::kBufferSize);
    const LoopWalk other = WalkLoop(secondData, buf.get(), pellitra::kBufferSize);
    StopGen();
    CloseDevice();
    std::printf("seconds %.1f\n", static_cast<double>(walk.followed) / pellitra::kBytesPerSecond);
    std::printf("dropouts %d\n", walk.dropouts);
    std::printf("longest_gap_frames %zu\n", walk.longestGap);
    std::printf("first_gap_after_frames %zu\n", walk.firstGapAt);
    std::printf("skipped_frames %zu\n", walk.skippedFrames);
    std::printf("changed_bytes %d\n", walk.changedBytes);
    std::printf("underflows %llu\n", static_cast<unsigned long long>(stats.underflows));
    std::printf("ahead_ms %.1f\n", static_cast<double>(ahead) / 1000);
    std::printf("sink_ms %.1f\n", static_cast<double>(sink) / 1000);
    std::printf("missed_cycles %llu\n", static_cast<unsigned long long>(stats.missedCycles));
    std::printf("tlength_bytes %u\n", stats.tlengthBytes);
    if (second) {
        std::printf("second_recorder_dropouts %d\n", other.dropouts);
        std::printf("second_recorder_first_gap_after_frames %zu\n", other.firstGapAt);
        std::printf("second_recorder_skipped_frames %zu\n", other.skippedFrames);
    }
    return walk.start == pellitra::test::npos ? 1 : 0;
}
