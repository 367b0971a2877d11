#include "audio/device.h"
#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "tests/support/device_fixture.h"
#include "tests/support/load.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/scoped_env.h"
#include "tests/support/threads.h"
#include "tests/support/tone.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace pellitra::test;
using pellitra::kBufferSize;

namespace {

// What a loaded machine may cost the sound. Under load the kernel now and
// then leaves a real-time thread unrun for a whole cycle, the sound daemon's
// own as well as a player's, and PipeWire's graph runs a node within its
// cycle or not at all: a native player loses those cycles too. So on
// PipeWire a loss may only be whole cycles, each left out or silent, with
// every byte in order; PulseAudio's deep buffer rides over the stalls.
// shortestCycle is in frames, the shortest cycle the stream was given.
void ExpectOnlyWholeCyclesLostOnTheGraph(const LoopWalk& walk, const WaveOutStats& stats,
                                         std::size_t shortestCycle) {
    ::testing::Test::RecordProperty("underflows_counted", std::to_string(stats.underflows));
    if (std::string(stats.engine) == "pipewire") {
        ::testing::Test::RecordProperty("lost_cycles", walk.dropouts);
        ::testing::Test::RecordProperty("missed_cycles_counted",
                                        std::to_string(stats.missedCycles));
        ::testing::Test::RecordProperty("shortest_cycle_frames", std::to_string(shortestCycle));
        ASSERT_GT(shortestCycle, 0u) << "the stream was never given a cycle";
        EXPECT_EQ(walk.skippedFrames % shortestCycle, 0u)
            << walk.dropouts << " stretches left out " << walk.skippedFrames
            << " frames, in cycles of " << shortestCycle;
        EXPECT_EQ(walk.longestGap % shortestCycle, 0u)
            << "the longest silence lasted " << walk.longestGap << " frames, in cycles of "
            << shortestCycle;
    } else {
        EXPECT_EQ(walk.dropouts, 0) << "the first after " << walk.firstGapAt
                                    << " frames, the longest lasted " << walk.longestGap;
        EXPECT_EQ(stats.underflows, 0u) << "the server saw the stream run dry";
    }
    EXPECT_EQ(walk.changedBytes, 0);
}

// With the device prepared and the caller's load running: plays for playMs
// while recording the sink, which must get the block from byte 0 on, after
// the ramp of rampBytes, for more than minPasses whole passes, losing no
// more than the graph may. The graph's cycle is read from the stream as it
// plays, more often than a meter comes or goes: the shortest it was given is
// the unit a loss must come in.
void PlayUnderLoadAndWalk(int playMs, std::size_t minPasses, std::size_t rampBytes) {
    MonitorRecording rec;
    ASSERT_EQ(GenFreq(), "0");
    WaveOutStats stats;
    std::uint32_t shortestBytes = 0;
    for (int played = 0; played < playMs; played += 20) {
        SleepMs(20);
        ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
        if (stats.tlengthBytes != 0 && (shortestBytes == 0 || stats.tlengthBytes < shortestBytes))
            shortestBytes = stats.tlengthBytes;
    }
    const auto data = rec.Stop();
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    const LoopWalk walk = WalkLoop(data, buf.get(), kBufferSize, rampBytes);
    ASSERT_NE(walk.start, npos) << "nothing reached the sink";
    EXPECT_EQ(walk.start, 0u);
    EXPECT_GT(walk.followed, minPasses * kBufferSize);
    ExpectOnlyWholeCyclesLostOnTheGraph(walk, stats, shortestBytes / stats.format.nBlockAlign);
}

class DeviceTest : public BareDeviceTest {};

// The byte walks, with the bare device and with the fade users get: a ramp
// at the start and a glide at each change, every other byte in loop order.
class WalkTest : public BareDeviceTest, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override {
        BareDeviceTest::SetUp();
        device.fadeMs = GetParam();
    }
    static std::size_t RampBytes() {
        return std::size_t{GetParam()} * pellitra::kSampleRate / 1000 * pellitra::kFrameSize;
    }
};

INSTANTIATE_TEST_SUITE_P(Fade, WalkTest, ::testing::Values(0u, pellitra::kDefaultFadeMs),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                             return info.param == 0 ? std::string("Bare") : std::string("Faded");
                         });

TEST_F(DeviceTest, NeverOpened) {
    ghwo = nullptr;
    EXPECT_EQ(GenFreq(), "Can't reset device.");
    EXPECT_EQ(StopGen(), "Can't stop device.");
    EXPECT_EQ(CloseDevice(), "Can't close device.");
    EXPECT_EQ(mmres, MMSYSERR_INVALHANDLE);
}

TEST_P(WalkTest, ThroughEveryState) {
    ASSERT_EQ(PrepareDevice(device), "0");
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
        ASSERT_NO_FATAL_FAILURE(
            ExpectPlayedFromTheStart(rec.Stop(), buf.get(), kBufferSize, RampBytes()));

        EXPECT_EQ(StopGen(), "0");
        SleepMs(100);
        // A level meter on the monitor leaves the sink just as the next
        // start comes: that start still begins at byte 0, with nothing
        // stale before it.
        const auto after = Record(400, Tap::Monitor);
        EXPECT_EQ(FirstSound(after), npos) << "sound after stop";
    }

    EXPECT_EQ(CloseDevice(), "0");
    EXPECT_FALSE(buf);
    EXPECT_EQ(GenFreq(), "Can't reset device.");
    EXPECT_EQ(CloseDevice(), "Can't close device.");
}

// Start pressed again while playing: the block starts over from byte 0.
TEST_P(WalkTest, StartWhilePlayingStartsOverFromByteZero) {
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 31);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(700); // well into the block, far from its end
    MonitorRecording rec;
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(1000);
    ASSERT_NO_FATAL_FAILURE(ExpectStartedOver(rec.Stop(), buf.get(), kBufferSize, RampBytes()));
    EXPECT_EQ(CloseDevice(), "0");
}

TEST_F(DeviceTest, RewriteWhilePlayingReachesTheSink) {
    ASSERT_EQ(PrepareDevice(device), "0");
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
    // The bare device, unramped, as its record asks: every byte of both
    // passes is compared.
    const WaveOutFormat format{{WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8, kWaveOutFadeBytes}, 0};
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &format.format, 0, 0, 0), MMSYSERR_NOERROR);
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

using pellitra::failpoint::Call;

// Each failure the device functions report, made to happen once, with what
// must be left behind: the right text, and nothing open that should not be.
// At 16 bits the allocation that fails is the 16-bit block's.
TEST_F(DeviceTest, EachFailureGivesItsTextAndCleansUp) {
    const struct {
        Call call;
        const char* text;
    } preparing[] = {
        {Call::Open, "Can't open device."},
        {Call::Allocate, "Can't allocate memory."},
        {Call::PrepareHeader, "Device prepare error."},
    };
    for (const int bits : {16, 8}) {
        device.bits = bits;
        for (const auto& c : preparing) {
            SCOPED_TRACE(::testing::Message() << c.text << ", " << bits << " bits");
            pellitra::failpoint::FailNext(c.call);
            EXPECT_EQ(PrepareDevice(device), c.text);
            EXPECT_FALSE(buf);
            EXPECT_FALSE(buf16);
            EXPECT_EQ(waveOutOpenCount(), 0) << "the device was left open";
        }
    }

    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 5);
    const struct {
        Call call;
        std::function<std::string()> step;
        const char* text;
    } running[] = {
        {Call::Reset, GenFreq, "Can't reset device."},
        {Call::Write, GenFreq, "Can't write  data to device."},
        {Call::Reset, StopGen, "Can't stop device."},
    };
    for (const auto& c : running) {
        SCOPED_TRACE(c.text);
        // Each fails while a tone plays: a failed Reset has still stopped it.
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(100);
        pellitra::failpoint::FailNext(c.call);
        EXPECT_EQ(c.step(), c.text);
        SleepMs(100);
        EXPECT_EQ(FirstSound(Record(300)), npos) << "a failed call left something playing";
        EXPECT_TRUE(buf);
        EXPECT_EQ(waveOutOpenCount(), 1);
    }
    // After each failure the device still works.
    ASSERT_EQ(GenFreq(), "0");

    // A close that fails still releases the block, so nothing can read it;
    // the device stays open and a second close ends it.
    pellitra::failpoint::FailNext(Call::Close);
    EXPECT_EQ(CloseDevice(), "Can't close device.");
    EXPECT_FALSE(buf);
    EXPECT_EQ(waveOutOpenCount(), 1);
    EXPECT_EQ(CloseDevice(), "0");
    EXPECT_EQ(waveOutOpenCount(), 0);
}

// What the wave-out layer refuses, and with which code; nothing it refuses
// opens a device or starts playing.
TEST_F(DeviceTest, WaveOutRefusals) {
    const WAVEFORMATEX good{WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8, 0};
    HWAVEOUT open = nullptr;
    ASSERT_EQ(waveOutOpen(&open, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    HWAVEOUT closed = nullptr;
    ASSERT_EQ(waveOutOpen(&closed, 0, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(waveOutClose(closed), MMSYSERR_NOERROR);

    std::vector<unsigned char> block(kBufferSize, 0x80);
    const auto header = [&](DWORD flags) {
        WAVEHDR h{};
        h.lpData = reinterpret_cast<char*>(block.data());
        h.dwBufferLength = static_cast<DWORD>(block.size());
        h.dwFlags = flags;
        return h;
    };
    const auto opening = [](const WAVEFORMATEX& f, UINT id = WAVE_MAPPER, DWORD flags = 0) {
        HWAVEOUT h = reinterpret_cast<HWAVEOUT>(1);
        const MMRESULT rc = waveOutOpen(&h, id, &f, 0, 0, flags);
        EXPECT_EQ(h, nullptr) << "a refused open hands out a handle";
        return rc;
    };
    WAVEFORMATEX notPcm = good;
    notPcm.wFormatTag = 3;
    WAVEFORMATEX bits24 = good;
    bits24.wBitsPerSample = 24;
    bits24.nBlockAlign = 6;
    bits24.nAvgBytesPerSec = 264600;
    WAVEFORMATEX bits12 = good;
    bits12.wBitsPerSample = 12;
    bits12.nBlockAlign = 3;
    bits12.nAvgBytesPerSec = 132300;
    WAVEFORMATEX bits16Narrow = good;
    bits16Narrow.wBitsPerSample = 16;
    WAVEFORMATEX wrongRate = good;
    wrongRate.nAvgBytesPerSec = 44100;
    WaveOutFormat longFade{good, pellitra::kMaxFadeMs + 1};
    longFade.format.cbSize = kWaveOutFadeBytes;
    WAVEHDR unprepared = header(WHDR_BEGINLOOP);
    WAVEHDR prepared = header(WHDR_PREPARED);
    WAVEHDR empty = header(WHDR_PREPARED);
    empty.lpData = nullptr;
    WAVEHDR odd = header(WHDR_PREPARED);
    odd.dwBufferLength = 3;
    HWAVEOUT* noHandle = nullptr;

    const struct {
        const char* what;
        std::function<MMRESULT()> call;
        MMRESULT expected;
    } cases[] = {
        {"a format that is not PCM", [&] { return opening(notPcm); }, WAVERR_BADFORMAT},
        {"24-bit samples", [&] { return opening(bits24); }, WAVERR_BADFORMAT},
        {"12-bit samples", [&] { return opening(bits12); }, WAVERR_BADFORMAT},
        {"16-bit samples in a frame of two bytes", [&] { return opening(bits16Narrow); },
         WAVERR_BADFORMAT},
        {"a byte rate that does not add up", [&] { return opening(wrongRate); }, WAVERR_BADFORMAT},
        {"a fade longer than the longest", [&] { return opening(longFade.format); },
         WAVERR_BADFORMAT},
        {"an unknown device id", [&] { return opening(good, 7); }, MMSYSERR_BADDEVICEID},
        {"a callback flag", [&] { return opening(good, WAVE_MAPPER, 0x00030000); },
         MMSYSERR_INVALFLAG},
        {"no handle to fill", [&] { return waveOutOpen(noHandle, 0, &good, 0, 0, 0); },
         MMSYSERR_INVALPARAM},
        {"no format",
         [&] {
             HWAVEOUT h = nullptr;
             return waveOutOpen(&h, 0, nullptr, 0, 0, 0);
         },
         MMSYSERR_INVALPARAM},
        {"an unprepared header", [&] { return waveOutWrite(open, &unprepared, 48); },
         WAVERR_UNPREPARED},
        {"a header size of 47 to write", [&] { return waveOutWrite(open, &prepared, 47); },
         MMSYSERR_INVALPARAM},
        {"a header size of 49 to prepare",
         [&] { return waveOutPrepareHeader(open, &unprepared, 49); }, MMSYSERR_INVALPARAM},
        {"no header to write", [&] { return waveOutWrite(open, nullptr, 48); },
         MMSYSERR_INVALPARAM},
        {"no header to prepare", [&] { return waveOutPrepareHeader(open, nullptr, 48); },
         MMSYSERR_INVALPARAM},
        {"a header without data", [&] { return waveOutWrite(open, &empty, 48); },
         MMSYSERR_INVALPARAM},
        {"half a frame", [&] { return waveOutWrite(open, &odd, 48); }, MMSYSERR_INVALPARAM},
        {"a closed handle to write", [&] { return waveOutWrite(closed, &prepared, 48); },
         MMSYSERR_INVALHANDLE},
        {"a closed handle to prepare",
         [&] { return waveOutPrepareHeader(closed, &unprepared, 48); }, MMSYSERR_INVALHANDLE},
        {"a closed handle to reset", [&] { return waveOutReset(closed); }, MMSYSERR_INVALHANDLE},
        {"a closed handle to close", [&] { return waveOutClose(closed); }, MMSYSERR_INVALHANDLE},
        {"no handle at all", [&] { return waveOutReset(nullptr); }, MMSYSERR_INVALHANDLE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    EXPECT_EQ(unprepared.dwFlags & (WHDR_PREPARED | WHDR_INQUEUE), 0u);
    EXPECT_EQ(waveOutOpenCount(), 1) << "a refused open left a device behind";
    EXPECT_EQ(waveOutClose(open), MMSYSERR_NOERROR) << "a refused write left it playing";
    EXPECT_EQ(waveOutOpenCount(), 0);
}

// A mixer's level meters join and leave the sink's monitor while two busy
// loops hold both cores: every byte must still reach the sink, in order,
// but for the whole cycles that the graph may lose.
TEST_P(WalkTest, GapFreeWhileMonitorsComeAndGoOnABusyMachine) {
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 13);
    BusyLoops busy(2);
    MonitorChurn meters(350, 150);
    ASSERT_NO_FATAL_FAILURE(PlayUnderLoadAndWalk(8000, 7, RampBytes()));
    EXPECT_EQ(CloseDevice(), "0");
}

// A build beside the program: busy loops and compilers on both cores, level
// meters joining and leaving, and still every byte in loop order.
TEST_P(WalkTest, ExactOnAnOverloadedMachine) {
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 17);
    BusyLoops busy(2);
    CompilerLoops build(2);
    MonitorChurn meters(350, 150);
    SleepMs(500); // the compilers are under way
    ASSERT_NO_FATAL_FAILURE(PlayUnderLoadAndWalk(6000, 5, RampBytes()));
    EXPECT_EQ(CloseDevice(), "0");
}

// The left channel is rewritten three times while the right one never
// changes: every frame at the sink is the block's next one, its left byte
// from the versions in turn, none skipped back to, each change gliding in
// from the one before where the device has a fade.
TEST_P(WalkTest, RewritesWhilePlayingAreHeardInLoopOrder) {
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 19);
    std::vector<std::vector<unsigned char>> versions{{buf.get(), buf.get() + kBufferSize}};
    MonitorRecording rec;
    ASSERT_EQ(GenFreq(), "0");
    for (const double frequency : {440.0, 1000.0, 3000.0}) {
        SleepMs(600);
        pellitra::FillChannel(pellitra::Channel::Left, frequency, 0, 100);
        versions.emplace_back(buf.get(), buf.get() + kBufferSize);
    }
    // Far less than the server holds: the last version is heard by now only
    // if what it held was written again.
    SleepMs(300);
    const VersionWalk walk = WalkVersions(rec.Stop(), versions, RampBytes());
    ASSERT_NE(walk.zero, npos) << "the start is not in the recording";
    EXPECT_EQ(walk.badFrame, npos) << "no version in turn at frame " << walk.badFrame << ", after "
                                   << walk.heard << " changes";
    EXPECT_EQ(walk.heard, versions.size() - 1) << "the last rewrite was not heard";
    EXPECT_GT(walk.frames, 3 * pellitra::kBlockFrames / 2);
    EXPECT_EQ(CloseDevice(), "0");
}

// Each server gets its own engine, and the figures it reports are its own:
// one quantum of the graph on PipeWire, a deep buffer on PulseAudio.
TEST_F(DeviceTest, PlaysThroughTheServersEngineAndReportsItsFigures) {
    struct Case {
        const char* engine;
        std::uint32_t minTlength, maxTlength;
        std::uint64_t minAheadUsec, maxAheadUsec; // held ahead of the sink
        std::uint64_t maxSinkUsec;
    };
    const Case pipewire{"pipewire", 2048, 2048, 23000, 50000, 100000};
    const Case pulse{"pulseaudio", 44100, 176400, 400000, 1100000, 100000};
    const Case* c = OnPipeWire() ? &pipewire : &pulse;

    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 5);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(1000);
    WaveOutStats stats;
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    EXPECT_STREQ(stats.engine, c->engine);
    EXPECT_GE(stats.tlengthBytes, c->minTlength);
    EXPECT_LE(stats.tlengthBytes, c->maxTlength);
    EXPECT_GE(stats.aheadUsec, c->minAheadUsec);
    EXPECT_LE(stats.aheadUsec, c->maxAheadUsec);
    EXPECT_LE(stats.sinkUsec, c->maxSinkUsec);
    EXPECT_EQ(stats.underflows, 0u);
    // PipeWire's last cycle is on the monotonic clock, within a quantum or
    // two of now; PulseAudio has none.
    const long long now = MonotonicNs();
    if (OnPipeWire()) {
        EXPECT_LE(stats.cycleNs, now);
        EXPECT_GT(stats.cycleNs, now - 100'000'000LL);
    } else {
        EXPECT_EQ(stats.cycleNs, 0);
    }
    EXPECT_EQ(CloseDevice(), "0");
}

TEST(NoServerTest, OpenFailsWithinTheBoundAndLeavesNothing) {
    const ScopedEnv absent("PULSE_SERVER", "unix:/nonexistent/pellitra/native");
    const std::size_t threads = Threads().size();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(PrepareDevice(DeviceSettings{}), "Can't open device.");
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, std::chrono::seconds(10)) << "hangs on an absent server";
    EXPECT_FALSE(buf);
    EXPECT_EQ(waveOutOpenCount(), 0);
    EXPECT_EQ(Threads().size(), threads) << "a thread was left behind";
    EXPECT_EQ(CloseDevice(), "Can't close device.");
}

} // namespace
