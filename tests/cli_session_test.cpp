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
#include <cstdio>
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

// The largest step from one sample of a channel to its next.
int LargestStep(const std::vector<unsigned char>& samples, std::size_t from, std::size_t to) {
    int largest = 0;
    for (std::size_t i = from + 2; i < to; ++i)
        largest = std::max(largest, std::abs(int(samples[i]) - int(samples[i - 2])));
    return largest;
}

// The sample format, channels and rate of each stream that plays into the
// server, as pactl lists them ("u8 2ch 44100Hz"); PipeWire's own streams
// are listed there too.
std::vector<std::string> StreamFormats() {
    std::vector<std::string> formats;
    FILE* out = popen("pactl list sink-inputs 2>/dev/null", "r");
    if (out == nullptr)
        return formats;
    // pactl's line for it begins "Sample Spec" and the value follows ": ".
    const std::string key = "Sample Spec";
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (const std::size_t at = text.find(key); at != std::string::npos)
            if (const std::size_t colon = text.find(": ", at); colon != std::string::npos)
                formats.push_back(text.substr(colon + 2));
    }
    pclose(out);
    return formats;
}

// The formats of the streams once one plays, looked at for up to five seconds.
std::vector<std::string> FormatsWhilePlaying() {
    for (int tries = 0; tries < 50; ++tries) {
        if (std::vector<std::string> formats = StreamFormats(); !formats.empty())
            return formats;
        SleepMs(100);
    }
    return {};
}

class SessionAtTheSinkTest : public ::testing::Test {
protected:
    void SetUp() override { PELLITRA_NEEDS_TEST_SERVER(); }
    // A case that played at 16 bits leaves the 8-bit sink to the next one.
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_TRUE(UseTestSink(Depth::Bits8)) << "the next case would play at 16 bits";
        }
    }
};

// What the sink got of a run that played the block for about two seconds,
// with ramps of rampSamples: silence, the raised cosine up into the block
// from its sample 0, the block exact in loop order, the raised cosine down
// from where it was, then silence. Two seconds from byte 0 to the fade-out.
template <class T>
void ExpectToneBetweenRamps(const std::vector<T>& data, const std::vector<T>& block,
                            std::size_t rampSamples) {
    const std::vector<T> silence(block.size(), kSilenceOf<T>);
    const VersionWalk walk = WalkVersions(data, {block, silence}, rampSamples);
    ASSERT_NE(walk.zero, npos) << "the tone given is not what the sink got";
    EXPECT_EQ(walk.badFrame, npos) << "not the block between ramps of " << rampSamples / 2
                                   << " frames, from frame " << walk.badFrame;
    EXPECT_EQ(walk.heard, 1u) << "no fade-out into silence";
    std::size_t end = walk.zero + rampSamples;
    while (end < data.size() && data[end] == block[(end - walk.zero) % block.size()])
        ++end;
    const double seconds = double(end - walk.zero) / kSamplesPerSecond;
    EXPECT_NEAR(seconds, 2.0, 0.1) << "from the start to where the fade-out begins";
}

// The fade and the sample size given on the command line are the ones the
// sink gets: the ramps of that length, the block of that size, and the
// stream in that format at the server.
TEST_F(SessionAtTheSinkTest, ToneForItsDurationExactBetweenTheFadesGiven) {
    const struct {
        std::vector<std::string> options;
        std::size_t fadeMs;
        Depth depth;
        const char* format;
    } cases[] = {
        {{}, 10, Depth::Bits8, "u8 2ch 44100Hz"},
        {{"--fade=30", "--bits=16"}, 30, Depth::Bits16, "s16le 2ch 44100Hz"},
        {{"--fade=0", "--bits=8"}, 0, Depth::Bits8, "u8 2ch 44100Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format + std::string(", ") + std::to_string(c.fadeMs) + " ms");
        ASSERT_TRUE(UseTestSink(c.depth)) << "the server kept its default sink";
        std::vector<std::string> args = {"--left=440,42dB", "--right=445,42dB,90deg", "--start",
                                         "--duration=2s", "--quit"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::vector<unsigned char> data;
        {
            MonitorRecording rec(Tap::Sink, c.depth);
            Program run(PELLITRA_BINARY, args);
            ASSERT_TRUE(run.Started());
            EXPECT_EQ(FormatsWhilePlaying(), std::vector<std::string>{c.format});
            EXPECT_EQ(run.Wait(10000), 0) << run.Errors();
            EXPECT_EQ(run.Errors(), "");
            SleepMs(300);
            data = rec.Stop();
        }
        // 42 dB is level 125; the right channel 90 degrees on.
        const std::size_t ramp = c.fadeMs * pellitra::kSampleRate / 1000 * pellitra::kChannels;
        if (c.depth == Depth::Bits16)
            ExpectToneBetweenRamps(Samples16(data), StereoBlock16(440, 445, 125, 90), ramp);
        else
            ExpectToneBetweenRamps(data, StereoBlock(440, 445, 125, 90), ramp);
    }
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
