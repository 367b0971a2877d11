#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellitra::test {

// True when the test command's private server is there to talk to.
bool HaveTestServer();

// Skips the test, from its body or set-up, when there is no private server.
#define PELLITRA_NEEDS_TEST_SERVER()                                                               \
    do {                                                                                           \
        if (!::pellitra::test::HaveTestServer())                                                   \
            GTEST_SKIP() << "needs the private server of scripts/sound-server.sh";                 \
    } while (false)

// Prepares the device, fills both channels with the tone and starts it: the
// first status that is not "0", or "0".
std::string StartTone(double frequency = 1000, int amplitude = 63);

// What a recording listens to: what the sink got, from the server's own pipe
// where it writes one and from the monitor elsewhere; or the monitor, as a
// mixer's level meter hears it.
enum class Tap { Sink, Monitor };

// Records what the sink got (unsigned 8-bit stereo at 44100) into a file,
// from construction until Stop().
class MonitorRecording {
public:
    explicit MonitorRecording(Tap tap = Tap::Sink);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    std::vector<unsigned char> Stop();

private:
    std::string path;
    int pid = -1;
};

// A recording of the monitor whose chunks are stamped with the monotonic
// time they arrived, so that each frame can be placed in time.
class StampedRecording {
public:
    StampedRecording();
    ~StampedRecording();
    StampedRecording(const StampedRecording&) = delete;
    StampedRecording& operator=(const StampedRecording&) = delete;

    void Stop();
    const std::vector<unsigned char>& Data() const { return data; }
    // When the frame reached the sink, in CLOCK_MONOTONIC nanoseconds: the
    // arrivals nearby fitted to a line at 44100 frames a second, along the
    // earliest.
    long long FrameTimeNs(std::size_t frame) const;
    // The frame that reached the sink at that time, roughly.
    std::size_t FrameAt(long long ns) const;

private:
    long long OffsetAround(std::size_t frame) const;

    struct State;
    std::unique_ptr<State> state;
    std::vector<unsigned char> data;
    std::vector<std::pair<std::size_t, long long>> chunks; // first frame, arrival
    long long offsetNs = 0;
};

long long MonotonicNs();

// Records for the given time and returns what the sink played.
std::vector<unsigned char> Record(int milliseconds, Tap tap = Tap::Sink);

// Index of the first frame that is not silence, or npos.
std::size_t FirstSound(const std::vector<unsigned char>& rec);

// Where in the block the recording starts, if from `from` on it follows the
// block byte for byte, wrapping at its end; npos when it matches nowhere.
std::size_t FindInLoop(const std::vector<unsigned char>& rec, std::size_t from,
                       const unsigned char* block, std::size_t blockSize, std::size_t length);

void SleepMs(int milliseconds);

// What a recording of a looping block shows, walked byte by byte.
struct LoopWalk {
    std::size_t start;             // where in the block the first sound is; npos if nowhere
    std::size_t followed = 0;      // bytes that came in the block's order
    int dropouts = 0;              // stretches the player did not write, in order
    std::size_t longestGap = 0;    // frames in the longest of them
    std::size_t firstGapAt = 0;    // frames of sound before the first of them
    std::size_t skippedFrames = 0; // frames of the block that they left out
    int changedBytes = 0;          // lone bytes that differ, with the order kept
};
LoopWalk WalkLoop(const std::vector<unsigned char>& rec, const unsigned char* block,
                  std::size_t blockSize);

// A pattern that occurs once in a block of up to a few seconds, so a
// recording can be placed in it; no byte is silence.
void FillPattern(unsigned char* block, std::size_t size, unsigned seed);

// Short monitor recordings joining and leaving the sink, as a mixer's level
// meters do: a new one every periodMs, each kept for holdMs.
class MonitorChurn {
public:
    MonitorChurn(int periodMs, int holdMs);
    ~MonitorChurn();
    MonitorChurn(const MonitorChurn&) = delete;
    MonitorChurn& operator=(const MonitorChurn&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Threads that spin at normal priority until destroyed.
class BusyLoops {
public:
    explicit BusyLoops(int count);
    ~BusyLoops();
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

// Compilers run one after another, as a build beside the program does:
// each of `count` loops compiles a small file full of templates with -O2.
class CompilerLoops {
public:
    explicit CompilerLoops(int count);
    ~CompilerLoops();
    CompilerLoops(const CompilerLoops&) = delete;
    CompilerLoops& operator=(const CompilerLoops&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

} // namespace pellitra::test
