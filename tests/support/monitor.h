#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pellitra::test {

// True when the test command's private server is there to talk to.
bool HaveTestServer();

// Records the test sink's monitor (unsigned 8-bit stereo at 44100) with parec
// into a file, from construction until Stop().
class MonitorRecording {
public:
    MonitorRecording();
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording&) = delete;
    MonitorRecording& operator=(const MonitorRecording&) = delete;

    std::vector<unsigned char> Stop();

private:
    std::string path;
    int pid = -1;
};

// Records for the given time and returns what the sink played.
std::vector<unsigned char> Record(int milliseconds);

// Index of the first frame that is not silence, or npos.
std::size_t FirstSound(const std::vector<unsigned char>& rec);

// Where in the block the recording starts, if from `from` on it follows the
// block byte for byte, wrapping at its end; npos when it matches nowhere.
std::size_t FindInLoop(const std::vector<unsigned char>& rec, std::size_t from,
                       const unsigned char* block, std::size_t blockSize, std::size_t length);

void SleepMs(int milliseconds);

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

} // namespace pellitra::test
