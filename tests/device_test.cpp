#include "audio/device.h"
#include "synth/buffer.h"
#include "tests/support/monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

using namespace pellitra::test;
using pellitra::kBufferSize;

namespace {

int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTestServer())
            GTEST_SKIP() << "needs the private server of scripts/sound-server.sh";
    }
    void TearDown() override {
        if (buf)
            CloseDevice();
    }
};

TEST_F(DeviceTest, NeverOpened) {
    ghwo = nullptr;
    EXPECT_EQ(GenFreq(), "Can't reset device.");
    EXPECT_EQ(StopGen(), "Can't stop device.");
    EXPECT_EQ(CloseDevice(), "Can't close device.");
    EXPECT_EQ(mmres, MMSYSERR_INVALHANDLE);
}

TEST_F(DeviceTest, ThroughEveryState) {
    ASSERT_EQ(PrepareDevice(), "0");
    ASSERT_TRUE(buf);
    EXPECT_EQ(pwh.lpData, reinterpret_cast<char*>(buf.get()));
    EXPECT_EQ(pwh.dwBufferLength, kBufferSize);
    EXPECT_EQ(pwh.dwFlags, 14u);
    EXPECT_EQ(pwh.dwLoops, 0xFFFFFFFFu);
    EXPECT_EQ(StopGen(), "0") << "stopping when nothing plays";
    FillPattern(buf.get(), kBufferSize, 7);

    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "start after stop");
        MonitorRecording rec;
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(1600);
        const auto data = rec.Stop();
        const std::size_t first = FirstSound(data);
        ASSERT_NE(first, npos) << "nothing reached the sink";
        const std::size_t played = data.size() - first;
        ASSERT_GT(played, kBufferSize + 8820) << "less than one pass and a bit";
        // From byte 0, and across the seam into the next pass, without a gap.
        const LoopWalk walk = WalkLoop(data, buf.get(), kBufferSize);
        EXPECT_EQ(walk.start, 0u);
        EXPECT_EQ(walk.dropouts, 0) << "the first after " << walk.firstGapAt
                                    << " frames, the longest lasted " << walk.longestGap;
        EXPECT_EQ(walk.changedBytes, 0);
        EXPECT_GE(walk.followed, played - 4410);

        EXPECT_EQ(StopGen(), "0");
        SleepMs(100);
        const auto after = Record(400);
        EXPECT_EQ(FirstSound(after), npos) << "sound after stop";
    }

    EXPECT_EQ(CloseDevice(), "0");
    EXPECT_FALSE(buf);
    EXPECT_EQ(GenFreq(), "Can't reset device.");
    EXPECT_EQ(CloseDevice(), "Can't close device.");
}

TEST_F(DeviceTest, RewriteWhilePlayingReachesTheSink) {
    ASSERT_EQ(PrepareDevice(), "0");
    FillPattern(buf.get(), kBufferSize, 11);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(300);
    pellitra::FillChannel(pellitra::Channel::Right, 440, 0.5, 100);
    SleepMs(1100); // every byte has been played again since
    const auto data = Record(1300);
    // A new recording on PipeWire opens with a quantum of silence.
    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos);
    ASSERT_GT(data.size(), first + kBufferSize);
    EXPECT_NE(FindInLoop(data, first, buf.get(), kBufferSize, kBufferSize), npos)
        << "the sink does not play the rewritten block";
    std::vector<unsigned char> original(kBufferSize);
    FillPattern(original.data(), kBufferSize, 11);
    for (std::size_t i = 0; i < kBufferSize; i += 2)
        ASSERT_EQ(buf[i], original[i]) << "left channel changed at " << i;
    EXPECT_EQ(CloseDevice(), "0");
}

TEST_F(DeviceTest, LoopCountTwoPlaysTwiceThenFallsSilent) {
    WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8, 0};
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format, 0, 0, 0), MMSYSERR_NOERROR);
    std::vector<unsigned char> block(8820);
    FillPattern(block.data(), block.size(), 3);
    WAVEHDR hdr{};
    hdr.lpData = reinterpret_cast<char*>(block.data());
    hdr.dwBufferLength = static_cast<DWORD>(block.size());
    ASSERT_EQ(waveOutPrepareHeader(hwo, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    hdr.dwFlags |= WHDR_BEGINLOOP | WHDR_ENDLOOP;
    hdr.dwLoops = 2;

    MonitorRecording rec;
    ASSERT_EQ(waveOutWrite(hwo, &hdr, sizeof hdr), MMSYSERR_NOERROR);
    EXPECT_EQ(waveOutClose(hwo), WAVERR_STILLPLAYING);
    SleepMs(700);
    const auto data = rec.Stop();
    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos);
    ASSERT_GE(data.size(), first + 3 * block.size());
    EXPECT_EQ(FindInLoop(data, first, block.data(), block.size(), 2 * block.size()), 0u);
    for (std::size_t i = first + 2 * block.size(); i < data.size(); ++i)
        ASSERT_EQ(data[i], 0x80) << "sound after the second pass, at " << i - first;

    EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR) << "the header is done";
    EXPECT_EQ(waveOutReset(hwo), MMSYSERR_INVALHANDLE) << "closed handle";
}

// A mixer's level meters join and leave the sink's monitor while two busy
// loops hold both cores: every byte must still reach the sink, in order.
TEST_F(DeviceTest, GapFreeWhileMonitorsComeAndGoOnABusyMachine) {
    ASSERT_EQ(PrepareDevice(), "0");
    FillPattern(buf.get(), kBufferSize, 13);
    BusyLoops busy(2);
    MonitorChurn meters(350, 150);
    MonitorRecording rec;
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(8000);
    const auto data = rec.Stop();
    WaveOutStats stats;
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    const LoopWalk walk = WalkLoop(data, buf.get(), kBufferSize);
    ASSERT_NE(walk.start, npos) << "nothing reached the sink";
    EXPECT_EQ(walk.start, 0u);
    EXPECT_GT(walk.followed, 7 * kBufferSize);
    EXPECT_EQ(walk.dropouts, 0) << "the longest lasted " << walk.longestGap << " frames";
    EXPECT_EQ(walk.changedBytes, 0);
    EXPECT_EQ(stats.underflows, 0u);
    EXPECT_EQ(CloseDevice(), "0");
}

TEST_F(DeviceTest, ReportsItsLatencyAndNoUnderruns) {
    ASSERT_EQ(PrepareDevice(), "0");
    FillPattern(buf.get(), kBufferSize, 5);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(1000);
    WaveOutStats stats;
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    EXPECT_LE(stats.tlengthBytes, 4410u) << "more than 50 ms ahead of the sink";
    EXPECT_LE(stats.latencyUsec, 50000u);
    EXPECT_EQ(stats.underflows, 0u);
    EXPECT_EQ(CloseDevice(), "0");
}

TEST(NoServerTest, OpenFailsWithinTheBoundAndLeavesNothing) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string keep = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/pellitra/native", 1);
    const int threads = ThreadCount();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(PrepareDevice(), "Can't open device.");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(10)) << "hangs on an absent server";
    EXPECT_FALSE(buf);
    EXPECT_EQ(waveOutOpenCount(), 0);
    EXPECT_EQ(ThreadCount(), threads) << "a thread was left behind";
    EXPECT_EQ(CloseDevice(), "Can't close device.");
    if (saved)
        setenv("PULSE_SERVER", keep.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

} // namespace
