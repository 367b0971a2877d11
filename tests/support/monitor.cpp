#include "tests/support/monitor.h"

#include "audio/device.h"
#include "synth/buffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pellitra::test {

bool HaveTestServer() {
    return std::getenv("PELLITRA_TEST_SINK") != nullptr;
}

std::string StartTone(double frequency, int amplitude) {
    if (std::string status = PrepareDevice(); status != "0")
        return status;
    pellitra::FillChannel(pellitra::Channel::Left, frequency, 0, amplitude);
    pellitra::FillChannel(pellitra::Channel::Right, frequency, 0, amplitude);
    return GenFreq();
}

void SleepMs(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace {

std::string TestSink() {
    const char* sink = std::getenv("PELLITRA_TEST_SINK");
    return sink ? sink : "pellitra_test";
}

// Where the server itself writes what the sink got, if it does (PipeWire in
// scripts/sound-server.sh): no client of the graph stands in between, so a
// recorder woken late loses nothing. A monitor recorder is a node of the
// graph, and one cycle it wakes up late for is a quantum it never gets.
const char* SinkPipe() {
    const char* path = std::getenv("PELLITRA_TEST_SINK_PIPE");
    return path != nullptr && *path != '\0' ? path : nullptr;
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

// Writes raw unsigned 8-bit stereo at 44100 to fd: the sink's pipe where
// there is one and it is asked for, else parec on the test sink's monitor.
pid_t SpawnRecorder(int fd, Tap tap) {
    const std::string device = "--device=" + TestSink() + ".monitor";
    const char* parec[] = {"parec",        device.c_str(),      "--format=u8", "--rate=44100",
                           "--channels=2", "--latency-msec=10", "--raw",       nullptr};
    const char* pipe = tap == Tap::Sink ? SinkPipe() : nullptr;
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

// Whether rec from `from` follows the block from `pos` for n bytes, or to its end.
bool Follows(const std::vector<unsigned char>& rec, std::size_t from, const unsigned char* block,
             std::size_t blockSize, std::size_t pos, std::size_t n) {
    for (std::size_t k = 0; k < n && from + k < rec.size(); ++k)
        if (rec[from + k] != block[(pos + k) % blockSize])
            return false;
    return true;
}

} // namespace

MonitorRecording::MonitorRecording(Tap tap) {
    char name[] = "/tmp/pellitra-rec.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return;
    path = name;
    pid = SpawnRecorder(fd, tap);
    close(fd);
    // Let parec connect before anything worth hearing is played.
    SleepMs(300);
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
    data.resize(data.size() & ~std::size_t{1});
    return data;
}

std::vector<unsigned char> Record(int milliseconds, Tap tap) {
    MonitorRecording rec(tap);
    SleepMs(milliseconds);
    return rec.Stop();
}

std::size_t FirstSound(const std::vector<unsigned char>& rec) {
    for (std::size_t i = 0; i + 1 < rec.size(); i += 2)
        if (rec[i] != 0x80 || rec[i + 1] != 0x80)
            return i;
    return npos;
}

std::size_t FindInLoop(const std::vector<unsigned char>& rec, std::size_t from,
                       const unsigned char* block, std::size_t blockSize, std::size_t length) {
    if (from + length > rec.size())
        return npos;
    for (std::size_t start = 0; start < blockSize; start += 2) {
        std::size_t k = 0;
        while (k < length && rec[from + k] == block[(start + k) % blockSize])
            ++k;
        if (k == length)
            return start;
    }
    return npos;
}

LoopWalk WalkLoop(const std::vector<unsigned char>& rec, const unsigned char* block,
                  std::size_t blockSize) {
    // Long enough to place a position in a random block of a few seconds.
    constexpr std::size_t kWindow = 64;
    // A lone changed byte has the order go on right after it.
    constexpr std::size_t kAfter = 16;
    LoopWalk walk{npos};
    std::size_t i = FirstSound(rec);
    if (i == npos || i + kWindow > rec.size())
        return walk;
    std::size_t pos = FindInLoop(rec, i, block, blockSize, kWindow);
    walk.start = pos;
    if (pos == npos)
        return walk;
    while (i < rec.size()) {
        if (rec[i] == block[pos]) {
            ++walk.followed;
            ++i;
            pos = (pos + 1) % blockSize;
            continue;
        }
        if (Follows(rec, i + 1, block, blockSize, pos + 1, kAfter)) {
            ++walk.changedBytes;
            ++i;
            pos = (pos + 1) % blockSize;
            continue;
        }
        const std::size_t frame = i - i % 2;
        if (frame + kWindow > rec.size())
            break; // the recording ends inside the window
        std::size_t j = frame;
        std::size_t found = npos;
        for (; j + kWindow <= rec.size(); j += 2)
            if ((found = FindInLoop(rec, j, block, blockSize, kWindow)) != npos)
                break;
        if (walk.dropouts++ == 0)
            walk.firstGapAt = walk.followed / 2;
        walk.longestGap = std::max(walk.longestGap, (j - frame) / 2);
        if (found == npos)
            break;
        // What the stretch was: the block went on from where it stopped after
        // inserted frames (the sink ran dry), or jumped ahead (bytes lost).
        const std::size_t stopped = pos - i % 2;
        walk.skippedFrames += ((found + blockSize - stopped) % blockSize) / 2;
        i = j;
        pos = found;
    }
    return walk;
}

void FillPattern(unsigned char* block, std::size_t size, unsigned seed) {
    unsigned x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        block[i] = static_cast<unsigned char>(1 + (x >> 16) % 253);
    }
}

struct MonitorChurn::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;

    // False once told to stop.
    bool Sleep(int ms) {
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop; });
    }
};

MonitorChurn::MonitorChurn(int periodMs, int holdMs) : state(std::make_unique<State>()) {
    state->thread = std::thread([s = state.get(), periodMs, holdMs] {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        for (bool go = true; go;) {
            const pid_t pid = SpawnRecorder(null, Tap::Monitor);
            go = s->Sleep(holdMs);
            if (pid > 0)
                EndChild(pid);
            go = go && s->Sleep(std::max(periodMs - holdMs, 1));
        }
        close(null);
    });
}

MonitorChurn::~MonitorChurn() {
    {
        std::lock_guard lock(state->mutex);
        state->stop = true;
    }
    state->wake.notify_all();
    state->thread.join();
}

struct BusyLoops::State {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

BusyLoops::BusyLoops(int count) : state(std::make_unique<State>()) {
    for (int n = 0; n < count; ++n)
        state->threads.emplace_back([s = state.get()] {
            volatile unsigned long spin = 0;
            while (!s->stop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
}

BusyLoops::~BusyLoops() {
    state->stop = true;
    for (auto& t : state->threads)
        t.join();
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
    std::vector<unsigned char> bytes;
    std::vector<std::pair<std::size_t, long long>> arrivals; // bytes so far, when
};

StampedRecording::StampedRecording() : state(std::make_unique<State>()) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    state->pid = SpawnRecorder(fds[1], Tap::Sink);
    close(fds[1]);
    state->readEnd = fds[0];
    state->reader = std::thread([s = state.get()] {
        unsigned char chunk[4096];
        for (;;) {
            const ssize_t n = read(s->readEnd, chunk, sizeof chunk);
            if (n <= 0)
                return;
            const long long now = MonotonicNs();
            s->bytes.insert(s->bytes.end(), chunk, chunk + n);
            s->arrivals.emplace_back(s->bytes.size(), now);
        }
    });
    SleepMs(300);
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
        chunks.emplace_back(before / 2, when);
        before = bytes;
    }
    offsetNs = chunks.empty() ? 0 : OffsetAround(chunks.front().first);
}

// A chunk's first frame reached the sink no later than the chunk arrived,
// and a sink that renders a quantum at a time renders its first frame
// first: the earliest arrival against the frame count, among the chunks
// within a second, places the frame, never before it was there. Only
// nearby chunks count, so that frames the server filled in or lost far away
// do not move the line.
long long StampedRecording::OffsetAround(std::size_t frame) const {
    constexpr std::size_t kNear = 44100;
    long long best = 0;
    bool found = false;
    for (const auto& [first, when] : chunks) {
        if (first + kNear < frame || first > frame + kNear)
            continue;
        const long long at = when - static_cast<long long>(first) * 1000000000LL / 44100;
        if (!found || at < best)
            best = at;
        found = true;
    }
    return found ? best : offsetNs;
}

long long StampedRecording::FrameTimeNs(std::size_t frame) const {
    return OffsetAround(frame) + static_cast<long long>(frame) * 1000000000LL / 44100;
}

std::size_t StampedRecording::FrameAt(long long ns) const {
    const auto at = [ns](long long offset) {
        return ns <= offset ? 0 : static_cast<std::size_t>((ns - offset) * 44100 / 1000000000LL);
    };
    return at(OffsetAround(at(offsetNs)));
}

struct CompilerLoops::State {
    std::atomic<bool> stop{false};
    std::string source;
    std::vector<std::thread> threads;
};

CompilerLoops::CompilerLoops(int count) : state(std::make_unique<State>()) {
    char path[] = "/tmp/pellitra-build-XXXXXX.cpp";
    const int fd = mkstemps(path, 4);
    if (fd < 0)
        return;
    static constexpr char kSource[] =
        "#include <map>\n#include <regex>\n#include <string>\n"
        "int run(const std::string& s) {\n"
        "    std::map<std::string, std::regex> m{{s, std::regex(s)}};\n"
        "    return std::regex_match(s, m.at(s));\n}\n";
    const bool written = write(fd, kSource, sizeof kSource - 1) == sizeof kSource - 1;
    close(fd);
    state->source = path;
    if (!written)
        return;
    for (int n = 0; n < count; ++n)
        state->threads.emplace_back([s = state.get()] {
            const char* argv[] = {"g++", "-O2",       "-c",   s->source.c_str(),
                                  "-o",  "/dev/null", nullptr};
            while (!s->stop.load()) {
                pid_t child = -1;
                if (posix_spawnp(&child, "g++", nullptr, nullptr, const_cast<char**>(argv),
                                 environ) != 0)
                    return;
                int status = 0;
                // Polled, so that a stop need not wait for the compile to end.
                while (waitpid(child, &status, WNOHANG) == 0) {
                    if (s->stop.load()) {
                        kill(child, SIGKILL);
                        waitpid(child, &status, 0);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        });
}

CompilerLoops::~CompilerLoops() {
    state->stop = true;
    for (auto& t : state->threads)
        t.join();
    if (!state->source.empty())
        unlink(state->source.c_str());
}

} // namespace pellitra::test
