#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace pellitra::test {

// What a recording listens to: what the sink got, from the server's own pipe
// where it writes one and from the monitor elsewhere; or the monitor, as a
// mixer's level meter hears it.
enum class Tap { Sink, Monitor };

// Which test sink a recording listens to, in that sink's block format: the
// default one in unsigned bytes, or the 16-bit one in s16le.
enum class Depth { Bits8, Bits16 };

// The latency a monitor recorder asks of the server: a level meter's 10 ms,
// which pulls a PulseAudio sink down to it, or a second, which leaves the
// sink at the latency the players ask, as on a desktop with no meter open.
enum class Pull { Meter, None };

// Records what the sink got (in the block's format) into a file,
// from construction until Stop().
class MonitorRecording {
public:
    explicit MonitorRecording(Tap tap = Tap::Sink, Depth depth = Depth::Bits8);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    // The bytes, whole frames of them.
    std::vector<unsigned char> Stop();

private:
    std::string path;
    int pid = -1;
    std::size_t frameBytes;
};

// The samples of a 16-bit recording.
std::vector<std::int16_t> Samples16(const std::vector<unsigned char>& bytes);

// Makes the test sink of that depth the server's default, where a device
// opened from then on plays; false when the server did not take it within
// a few seconds.
bool UseTestSink(Depth depth);

// A recording of what the sink got whose reads are stamped with the monotonic
// time they arrived, so that each frame can be placed in time. Its recorder
// leaves the sink's latency alone, and it is ready once sound arrives.
class StampedRecording {
public:
    StampedRecording();
    ~StampedRecording();
    StampedRecording(const StampedRecording&) = delete;
    StampedRecording& operator=(const StampedRecording&) = delete;

    void Stop();
    const std::vector<unsigned char>& Data() const { return data; }
    // When the sink played the frame, in CLOCK_MONOTONIC nanoseconds: the
    // arrival of the read that held it, plus its place in that read.
    long long FrameTimeNs(std::size_t frame) const;
    // The first frame of the first read that arrived at that time or later.
    std::size_t FrameAt(long long ns) const;

private:
    struct State;
    std::unique_ptr<State> state;
    std::vector<unsigned char> data;
    std::vector<std::pair<std::size_t, long long>> reads; // first frame, arrival
};

long long MonotonicNs();

// Records for the given time and returns what the sink played.
std::vector<unsigned char> Record(int milliseconds, Tap tap = Tap::Sink,
                                  Depth depth = Depth::Bits8);

// A recorder process writing what the tap of that sink hears, raw in its
// block's format, to fd; ended by EndChild.
pid_t SpawnRecorder(int fd, Tap tap, Depth depth = Depth::Bits8, Pull pull = Pull::Meter);
void EndChild(pid_t pid);

} // namespace pellitra::test
