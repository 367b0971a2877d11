#include "tests/support/recording.h"

#include "synth/format.h"

#include "tests/support/tone.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pellitra::test {

namespace {

std::string TestSink(Depth depth) {
    const bool bits16 = depth == Depth::Bits16;
    const char* sink = std::getenv(bits16 ? "PELLITRA_TEST_SINK16" : "PELLITRA_TEST_SINK");
    return sink ? sink : bits16 ? "pellitra_test16" : "pellitra_test";
}

// Where the server itself writes what the sink got, if it does (PipeWire in
// scripts/sound-server.sh): no client of the graph stands in between, so a
// recorder woken late loses nothing. A monitor recorder is a node of the
// graph, and one cycle it wakes up late for is a quantum it never gets.
const char* SinkPipe(Depth depth) {
    const char* path = std::getenv(depth == Depth::Bits16 ? "PELLITRA_TEST_SINK16_PIPE"
                                                          : "PELLITRA_TEST_SINK_PIPE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

std::size_t FrameBytes(Depth depth) {
    return depth == Depth::Bits16 ? kFrameSize16 : kFrameSize;
}

// What a command printed on its first line, without the newline.
std::string FirstLine(const std::string& command) {
    std::string line;
    if (FILE* out = popen(command.c_str(), "r")) {
        char text[256];
        if (std::fgets(text, sizeof text, out) != nullptr)
            line = text;
        pclose(out);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Lets the pipe hold twelve seconds, more than any stall of a reader, and
// empties what it gathered while nobody read it.
void DrainSinkPipe(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    char chunk[65536];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
    close(fd);
}

long FileBytes(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

} // namespace

// Writes raw samples in the block's format to fd: the sink's pipe where
// there is one and it is asked for, else parec on the test sink's monitor.
pid_t SpawnRecorder(int fd, Tap tap, Depth depth, Pull pull) {
    const std::string device = "--device=" + TestSink(depth) + ".monitor";
    static_assert(kBitsPerSample == 8 && kBitsPerSample16 == 16, "parec is asked for u8, s16le");
    const char* format = depth == Depth::Bits16 ? "--format=s16le" : "--format=u8";
    const std::string rate = "--rate=" + std::to_string(kSampleRate);
    const std::string channels = "--channels=" + std::to_string(kChannels);
    const char* latency = pull == Pull::Meter ? "--latency-msec=10" : "--latency-msec=1000";
    const char* parec[] = {"parec",          device.c_str(), format,  rate.c_str(),
                           channels.c_str(), latency,        "--raw", nullptr};
    const char* pipe = tap == Tap::Sink ? SinkPipe(depth) : nullptr;
    const char* cat[] = {"cat", pipe, nullptr};
    if (pipe != nullptr)
        DrainSinkPipe(pipe);
    const char* const* argv = pipe != nullptr ? cat : parec;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    pid_t child = -1;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        child = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

void EndChild(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

MonitorRecording::MonitorRecording(Tap tap, Depth depth) : frameBytes(FrameBytes(depth)) {
    char name[] = "/tmp/pellitra-rec.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return;
    path = name;
    pid = SpawnRecorder(fd, tap, depth);
    close(fd);
    // Let parec connect before anything worth hearing is played: on a
    // loaded machine that can take longer than any fixed wait, and a start
    // played before it would look cut. A monitor gives silence from the
    // moment it records; the sink's pipe has kept what came meanwhile.
    SleepMs(300);
    if (tap == Tap::Monitor || SinkPipe(depth) == nullptr) {
        const auto tenMs = static_cast<long>(frameBytes) * kSampleRate / 100;
        for (int waited = 0; waited < 5000 && FileBytes(path) < tenMs; waited += 10)
            SleepMs(10);
    }
}

MonitorRecording::~MonitorRecording() {
    Stop();
    if (!path.empty())
        unlink(path.c_str());
}

std::vector<unsigned char> MonitorRecording::Stop() {
    if (pid > 0) {
        EndChild(pid);
        pid = -1;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    data.resize(data.size() - data.size() % frameBytes);
    return data;
}

std::vector<std::int16_t> Samples16(const std::vector<unsigned char>& bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return samples;
}

bool UseTestSink(Depth depth) {
    const std::string sink = TestSink(depth);
    // PipeWire lists the setting a moment before its session manager takes it.
    for (int tries = 0; tries < 50; ++tries) {
        if (FirstLine("pactl set-default-sink " + sink + " 2>&1; pactl get-default-sink 2>&1") ==
            sink)
            return true;
        SleepMs(100);
    }
    return false;
}

std::vector<unsigned char> Record(int milliseconds, Tap tap, Depth depth) {
    MonitorRecording rec(tap, depth);
    SleepMs(milliseconds);
    return rec.Stop();
}

long long MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

struct StampedRecording::State {
    int readEnd = -1;
    pid_t pid = -1;
    std::thread reader;
    std::atomic<bool> heard{false};
    std::vector<unsigned char> bytes;
    std::vector<std::pair<std::size_t, long long>> arrivals; // bytes so far, when
};

StampedRecording::StampedRecording() : state(std::make_unique<State>()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    state->pid = SpawnRecorder(fds[1], Tap::Sink, Depth::Bits8, Pull::None);
    close(fds[1]);
    state->readEnd = fds[0];
    state->reader = std::thread([s = state.get()] {
        // Large enough for all that the server sent at once, so that a read
        // begins where a block the sink rendered begins.
        std::vector<unsigned char> chunk(1 << 16);
        for (;;) {
            const ssize_t n = read(s->readEnd, chunk.data(), chunk.size());
            if (n <= 0)
                return;
            const long long now = MonotonicNs();
            s->bytes.insert(s->bytes.end(), chunk.begin(), chunk.begin() + n);
            s->arrivals.emplace_back(s->bytes.size(), now);
            s->heard = true;
        }
    });
    // An idle null sink renders in 2-second blocks, and the first sound
    // comes when the one under way ends; then the sink runs at the latency
    // its streams ask.
    for (int waited = 0; !state->heard && waited < 3000; waited += 10)
        SleepMs(10);
    SleepMs(200);
}

StampedRecording::~StampedRecording() {
    Stop();
}

void StampedRecording::Stop() {
    if (state->pid > 0)
        EndChild(state->pid);
    state->pid = -1;
    if (state->reader.joinable())
        state->reader.join();
    if (state->readEnd >= 0)
        close(state->readEnd);
    state->readEnd = -1;
    data = state->bytes;
    std::size_t before = 0;
    for (const auto& [bytes, when] : state->arrivals) {
        reads.emplace_back(before / kFrameSize, when);
        before = bytes;
    }
}

// The server sends each block the sink renders as it renders it, and a
// sink renders a block as the one before has played out: the PulseAudio
// null sink when its clock says so, PipeWire's in its cycle. So a read's
// first frame is heard when the read arrives, a reader woken late only
// making it later. A line through all the arrivals would not do: where the
// sink rewinds, the monitor leaves out the stretch that it renders again.
long long StampedRecording::FrameTimeNs(std::size_t frame) const {
    const auto after = std::upper_bound(
        reads.begin(), reads.end(), frame,
        [](std::size_t f, const std::pair<std::size_t, long long>& r) { return f < r.first; });
    if (after == reads.begin())
        return 0;
    const auto& [first, when] = *std::prev(after);
    return when + static_cast<long long>(frame - first) * 1000000000LL / kSampleRate;
}

std::size_t StampedRecording::FrameAt(long long ns) const {
    for (const auto& [first, when] : reads)
        if (when >= ns)
            return first;
    return data.size() / kFrameSize;
}

} // namespace pellitra::test
