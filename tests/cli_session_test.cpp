// The program itself, run from the command line with no display, as a lab
// script runs it, heard at the private server's sink.
#include "synth/buffer.h"
#include "synth/units.h"
#include "tests/support/loop_walk.h"
#include "tests/support/program.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace pellitra::test;
using pellitra::Channel;
using pellitra::kBufferSize;

namespace {

constexpr std::size_t kSamplesPerSecond = pellitra::kSampleRate * pellitra::kChannels;
constexpr std::size_t kRampSamples = 441 * 2; // the default fade of 10 ms

// The largest step from one sample of a channel to its next.
int LargestStep(const std::vector<unsigned char>& samples, std::size_t from, std::size_t to) {
    int largest = 0;
    for (std::size_t i = from + 2; i < to; ++i)
        largest = std::max(largest, std::abs(int(samples[i]) - int(samples[i - 2])));
    return largest;
}

class SessionAtTheSinkTest : public ::testing::Test {
protected:
    void SetUp() override { PELLITRA_NEEDS_TEST_SERVER(); }
};

TEST_F(SessionAtTheSinkTest, ToneForItsDurationExactBetweenTheFades) {
    MonitorRecording rec;
    Program run(PELLITRA_BINARY, {"--left=440,30dB", "--right=445,30dB,90deg", "--start",
                                  "--duration=2s", "--quit"});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(10000), 0) << run.Errors();
    EXPECT_EQ(run.Errors(), "");
    SleepMs(300);
    const std::vector<unsigned char> data = rec.Stop();

    // 30 dB is level 31; the right channel 90 degrees on.
    const std::vector<unsigned char> block = StereoBlock(440, 445, 31, 90);
    const std::size_t zero = ByteZero(data, block.data(), kBufferSize, kRampSamples);
    ASSERT_NE(zero, npos) << "the tone given is not what the sink got";
    std::size_t end = zero + kRampSamples;
    while (end < data.size() && data[end] == block[(end - zero) % kBufferSize])
        ++end;
    const double seconds = double(end - zero) / kSamplesPerSecond;
    EXPECT_NEAR(seconds, 2.0, 0.1) << "from the start to where the fade-out begins";
    // Then the fade-out and silence, nothing else.
    const std::size_t faded = std::min(data.size(), end + kRampSamples + 4);
    for (std::size_t i = end; i + 1 < faded; i += 2) {
        const unsigned char silence[2] = {0x80, 0x80};
        ASSERT_TRUE(FrameBetween(&data[i], &block[(i - zero) % kBufferSize], silence))
            << "frame " << (i - end) / 2 << " of the fade-out";
    }
    const std::vector<unsigned char> after(data.begin() + std::ptrdiff_t(faded), data.end());
    EXPECT_EQ(FirstSound(after), npos) << "sound after the fade-out";
}

TEST_F(SessionAtTheSinkTest, NothingPlaysWithoutStart) {
    MonitorRecording rec;
    Program run(PELLITRA_BINARY, {"--left=440,30dB", "--steps=500,1000", "--duration=1s"});
    ASSERT_TRUE(run.Started());
    SleepMs(3000);
    EXPECT_EQ(run.Wait(0), -1) << "the window waits for Start: " << run.Errors();
    EXPECT_EQ(FirstSound(rec.Stop()), npos);
}

TEST_F(SessionAtTheSinkTest, StepsPlayInOrderGlidingInAndLeaveARowEach) {
    const std::string table = "/tmp/pellitra-steps-" + std::to_string(getpid()) + ".tsv";
    MonitorRecording rec;
    Program run(PELLITRA_BINARY, {"--steps=500,1000,2000", "--dwell=500ms", "--start", "--quit",
                                  "--capture=dwell", "--table=" + table});
    ASSERT_TRUE(run.Started());
    EXPECT_EQ(run.Wait(10000), 0) << run.Errors();
    SleepMs(300);
    const std::vector<unsigned char> data = rec.Stop();
    EXPECT_EQ(run.Errors(), "pellitra: step 1 of 3: 500 Hz\npellitra: step 2 of 3: 1000 Hz\n"
                            "pellitra: step 3 of 3: 2000 Hz\n");

    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos);
    const double hz[] = {500, 1000, 2000};
    int ownStep = 0;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(hz[k]);
        const std::vector<unsigned char> block = StereoBlock(hz[k], hz[k], 63);
        ownStep = std::max(ownStep, LargestStep(block, 0, kBufferSize));
        // The middle of each dwell, well clear of the glides.
        const std::size_t from = first + std::size_t((0.5 * k + 0.15) * kSamplesPerSecond) / 2 * 2;
        EXPECT_NE(FindInLoop(data, from, block.data(), kBufferSize, kSamplesPerSecond / 5), npos)
            << "the step is not playing in the middle of its dwell";
    }
    // A glide between two tones steps no further than the tones do.
    EXPECT_LE(LargestStep(data, first, data.size()), ownStep + 2);

    std::ifstream in(table);
    std::stringstream rows;
    rows << in.rdbuf();
    EXPECT_EQ(rows.str(), "1\t500\t35.9868109890716\t500\t35.9868109890716\n"
                          "2\t1000\t35.9868109890716\t1000\t35.9868109890716\n"
                          "3\t2000\t35.9868109890716\t2000\t35.9868109890716\n");
    std::remove(table.c_str());
}

} // namespace
