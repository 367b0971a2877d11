// The device at 16 bits: what the device functions open and make, and what
// the 16-bit sink gets.
#include "audio/device.h"
#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "synth/units.h"
#include "tests/support/device_fixture.h"
#include "tests/support/load.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

using namespace pellitra::test;
using pellitra::Channel;
using pellitra::kBlockSamples;

namespace {

class Bits16Test : public BareDeviceTest {
protected:
    Bits16Test() { device.bits = 16; }
};

void ExpectFormat(const WAVEFORMATEX& f, std::uint16_t channels, std::uint16_t bits) {
    const std::uint16_t align = channels * bits / 8;
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f.nChannels, channels);
    EXPECT_EQ(f.nSamplesPerSec, 44100u);
    EXPECT_EQ(f.nAvgBytesPerSec, 44100u * align);
    EXPECT_EQ(f.nBlockAlign, align);
    EXPECT_EQ(f.wBitsPerSample, bits);
}

// Each sample size opens its record and plays its own block through the one
// header; the 16-bit block exists at 16 bits alone, beside buf.
TEST_F(Bits16Test, EachSizeOpensItsRecordAndPlaysItsBlock) {
    struct Case {
        int bits;
        DWORD length;
    };
    for (const Case c : {Case{16, 176400}, Case{8, 88200}}) {
        SCOPED_TRACE(c.bits);
        device.bits = c.bits;
        ASSERT_EQ(PrepareDevice(device), "0");
        WaveOutStats stats;
        EXPECT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
        ExpectFormat(stats.format, 2, static_cast<std::uint16_t>(c.bits));
        ASSERT_TRUE(buf);
        EXPECT_EQ(static_cast<bool>(buf16), c.bits == 16);
        const char* played = c.bits == 16 ? reinterpret_cast<char*>(buf16.get())
                                          : reinterpret_cast<char*>(buf.get());
        EXPECT_EQ(pwh.lpData, played);
        EXPECT_EQ(pwh.dwBufferLength, c.length);
        EXPECT_EQ(pwh.dwFlags, 14u);
        EXPECT_EQ(pwh.dwLoops, 0xFFFFFFFFu);
        pellitra::FillChannel(Channel::Left, 1000, 0, 126);
        EXPECT_EQ(buf[0], 253) << "the 8-bit block is filled as ever";
        if (buf16) {
            EXPECT_EQ(buf16[0], 32256);
        }
        EXPECT_EQ(GenFreq(), "0");
        EXPECT_EQ(StopGen(), "0");
        EXPECT_EQ(CloseDevice(), "0");
        EXPECT_FALSE(buf);
        EXPECT_FALSE(buf16);
    }
}

TEST_F(Bits16Test, WaveOutOpensSixteenBitMonoToo) {
    const WAVEFORMATEX mono{WAVE_FORMAT_PCM, 1, 44100, 88200, 2, 16, 0};
    HWAVEOUT hwo = nullptr;
    ASSERT_EQ(waveOutOpen(&hwo, WAVE_MAPPER, &mono, 0, 0, 0), MMSYSERR_NOERROR);
    WaveOutStats stats;
    EXPECT_EQ(waveOutGetStats(hwo, &stats), MMSYSERR_NOERROR);
    ExpectFormat(stats.format, 1, 16);
    EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
}

// At the 16-bit sink, which the device opens on: the cases below compare
// every sample there with the 16-bit block, in loop order.
class Bits16SinkTest : public Bits16Test {
protected:
    explicit Bits16SinkTest(unsigned fadeMs = 0) { device.fadeMs = fadeMs; }
    void SetUp() override {
        Bits16Test::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(UseTestSink(Depth::Bits16)) << "the server kept its default sink";
        ASSERT_EQ(PrepareDevice(device), "0");
    }
    void TearDown() override {
        Bits16Test::TearDown();
        if (!IsSkipped()) {
            EXPECT_TRUE(UseTestSink(Depth::Bits8)) << "the next case would play at 16 bits";
        }
    }

    static std::vector<std::int16_t> Recorded(MonitorRecording& rec) {
        return Samples16(rec.Stop());
    }
};

// A start, a start after a stop, and a start while playing each play the
// block from sample 0, across the seam, and a stop leaves silence.
TEST_F(Bits16SinkTest, EveryStartPlaysTheBlockFromSampleZero) {
    FillPattern(buf16.get(), kBlockSamples, 7);
    const std::int16_t* block = buf16.get();
    for (const char* start : {"first start", "start after stop"}) {
        SCOPED_TRACE(start);
        MonitorRecording rec(Tap::Sink, Depth::Bits16);
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(1600);
        ASSERT_NO_FATAL_FAILURE(ExpectPlayedFromTheStart(Recorded(rec), block, kBlockSamples));

        EXPECT_EQ(StopGen(), "0");
        SleepMs(100);
        const auto after = Samples16(Record(400, Tap::Monitor, Depth::Bits16));
        EXPECT_EQ(FirstSound(after), npos) << "sound after stop";
    }

    // Start again well into the block, far from its end.
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(700);
    MonitorRecording rec(Tap::Sink, Depth::Bits16);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(1000);
    ExpectStartedOver(Recorded(rec), block, kBlockSamples);
}

// Frequency, phase and level, each changed in one channel or the other while
// it plays: every sample at the sink is the next one of the block, from the
// versions in turn, none gone back to, and the last one is heard.
TEST_F(Bits16SinkTest, ChangesOfEachKindAreHeardInLoopOrder) {
    pellitra::FillChannel(Channel::Left, 1000, 0, 63);
    pellitra::FillChannel(Channel::Right, 1000, 0, 63);
    std::vector<std::vector<std::int16_t>> versions{{buf16.get(), buf16.get() + kBlockSamples}};
    const struct {
        Channel channel;
        double frequency, phase;
        int level;
    } changes[] = {
        {Channel::Left, 440, 0, 63},  {Channel::Right, 1000, 1.5, 63},
        {Channel::Left, 440, 0, 1},   {Channel::Right, 3000, 1.5, 63},
        {Channel::Left, 440, 2.5, 1}, {Channel::Right, 3000, 1.5, 126},
    };
    MonitorRecording rec(Tap::Sink, Depth::Bits16);
    ASSERT_EQ(GenFreq(), "0");
    for (const auto& c : changes) {
        SleepMs(400);
        pellitra::FillChannel(c.channel, c.frequency, c.phase, c.level);
        versions.emplace_back(buf16.get(), buf16.get() + kBlockSamples);
    }
    // Far less than PulseAudio holds ahead: the last version is heard by now
    // only if what it held was written again.
    SleepMs(300);
    const auto data = Recorded(rec);
    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos) << "nothing reached the sink";
    EXPECT_EQ(FindInLoop(data, first, versions[0].data(), kBlockSamples, 64), 0u)
        << "the first sound is not sample 0";
    std::size_t version = 0;
    for (std::size_t i = first; i < data.size(); ++i) {
        const std::size_t at = (i - first) % kBlockSamples;
        std::size_t next = version;
        while (next < versions.size() && data[i] != versions[next][at])
            ++next;
        ASSERT_LT(next, versions.size())
            << "sample of no version from " << version << " on, at frame " << (i - first) / 2;
        version = next;
    }
    EXPECT_EQ(version, versions.size() - 1) << "the last change was not heard";
}

// The same sink with the ramp users get: at 16 bits a glide cut short is a
// step of thousands where the tone bends by tens.
class Bits16FadedSinkTest : public Bits16SinkTest {
protected:
    Bits16FadedSinkTest() : Bits16SinkTest(pellitra::kDefaultFadeMs) {}

    static constexpr std::size_t kRampSamples = 2 * 441;

    // On PipeWire the device opens again through its PulseAudio protocol,
    // whose engine writes ahead as on PulseAudio.
    void ThroughThePulseAudioProtocol() {
        if (!OnPipeWire())
            return;
        ASSERT_EQ(CloseDevice(), "0");
        pellitra::failpoint::FailNext(pellitra::failpoint::Call::NativeOpen);
        ASSERT_EQ(PrepareDevice(device), "0");
    }

    static std::uint64_t LateChanges() {
        WaveOutStats stats;
        EXPECT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
        return stats.lateChanges;
    }

    // A 200 Hz tone on the left turned over and back every 150 ms, which a
    // glide carries through zero and a cut glide jumps across, and a steady
    // 300 Hz tone on the right; recorded from before the start to after the
    // last change, with every version of the block.
    struct Played {
        std::vector<std::int16_t> data;
        std::vector<std::vector<std::int16_t>> versions;
    };
    Played FlipTheLeftTone(int changes) {
        pellitra::FillChannel(Channel::Left, 200, 0, 126);
        pellitra::FillChannel(Channel::Right, 300, 0, 126);
        Played out;
        out.versions.emplace_back(buf16.get(), buf16.get() + kBlockSamples);
        MonitorRecording rec(Tap::Sink, Depth::Bits16);
        SleepMs(100);
        EXPECT_EQ(GenFreq(), "0");
        SleepMs(300);
        for (int k = 0; k < changes; ++k) {
            pellitra::FillChannel(Channel::Left, 200, k % 2 ? 0 : std::numbers::pi, 126);
            out.versions.emplace_back(buf16.get(), buf16.get() + kBlockSamples);
            SleepMs(150);
        }
        SleepMs(300);
        out.data = Recorded(rec);
        return out;
    }
    // The tones' own bend and what a glide adds to it, with room for rounding.
    static int BendLimit(const Played& played) {
        int own = 0;
        for (const auto& version : played.versions)
            own = std::max(own, LargestBend(version));
        return 2 * own + 16;
    }
};

// A change whose thread is held between placing it and writing it, as on a
// starved machine, against none held: every glide is heard whole, through
// the PulseAudio protocol, which writes ahead.
TEST_F(Bits16FadedSinkTest, ChangeHeldBeforeItsWriteNeverSteps) {
    using pellitra::failpoint::Call;
    ASSERT_NO_FATAL_FAILURE(ThroughThePulseAudioProtocol());
    constexpr int kChanges = 10;
    for (const int holdMs : {0, 20}) {
        SCOPED_TRACE(testing::Message() << "held " << holdMs << " ms");
        pellitra::failpoint::HoldNext(Call::RewriteHold, holdMs, kChanges);
        const Played played = FlipTheLeftTone(kChanges);
        EXPECT_EQ(StopGen(), "0");
        const int limit = BendLimit(played);
        EXPECT_EQ(BentPlaces(played.data, limit), 0u)
            << "glides cut; the largest bend is " << LargestBend(played.data) << ", the tones' "
            << limit;
        const VersionWalk walk = WalkVersions(played.data, played.versions, kRampSamples);
        ASSERT_NE(walk.zero, npos) << "the start is not in the recording";
        EXPECT_EQ(walk.badFrame, npos) << "frame " << walk.badFrame << " is of no glide in turn";
        EXPECT_EQ(walk.heard, played.versions.size() - 1);
        EXPECT_EQ(LateChanges(), 0u);
        // Until the fade-out has played, which PipeWire's server holds
        // ahead longer: the next recording begins at its start.
        SleepMs(500);
    }
}

// Each change held after its write, before the loop's thread sends it,
// which nothing can place again: the first lands late and is counted, and
// the margin it leaves has the next ones land in time, whole.
TEST_F(Bits16FadedSinkTest, ChangesSentLateCutTheFirstGlideAtMost) {
    using pellitra::failpoint::Call;
    ASSERT_NO_FATAL_FAILURE(ThroughThePulseAudioProtocol());
    constexpr int kChanges = 10;
    pellitra::failpoint::HoldNext(Call::RewriteSend, 50, kChanges);
    const Played played = FlipTheLeftTone(kChanges);
    EXPECT_EQ(StopGen(), "0");
    EXPECT_LE(BentPlaces(played.data, BendLimit(played)), 1u);
    // PipeWire's server may still have it whole; any glide cut is the first.
    const VersionWalk walk = WalkVersions(played.data, played.versions, kRampSamples);
    if (walk.badFrame != npos) {
        EXPECT_EQ(walk.heard, 0u) << "a glide after the first was cut";
    }
}

// Start, a change and Stop in quick turns, the stop inside the change's
// glide, with level meters coming and going to move the sink's latency and
// so the estimate of where it is: each fade-out goes on from the glide, so
// nothing at the sink bends more than the tones do.
TEST_F(Bits16FadedSinkTest, StopInsideAGlideFadesFromIt) {
    pellitra::FillChannel(Channel::Left, 200, 0, 126);
    pellitra::FillChannel(Channel::Right, 300, 0, 126);
    Played played;
    played.versions.emplace_back(buf16.get(), buf16.get() + kBlockSamples);
    std::mt19937 random(5);
    std::uniform_int_distribution<int> inGlide(0, 8);
    MonitorChurn meters(350, 150);
    MonitorRecording rec(Tap::Sink, Depth::Bits16);
    SleepMs(100);
    for (int round = 0; round < 12; ++round) {
        EXPECT_EQ(GenFreq(), "0");
        SleepMs(80);
        pellitra::FillChannel(Channel::Left, 200, round % 2 ? 0 : std::numbers::pi, 126);
        played.versions.emplace_back(buf16.get(), buf16.get() + kBlockSamples);
        SleepMs(inGlide(random));
        EXPECT_EQ(StopGen(), "0");
        SleepMs(60);
    }
    played.data = Recorded(rec);
    ASSERT_NE(FirstSound(played.data), npos) << "nothing reached the sink";
    const int limit = BendLimit(played);
    EXPECT_EQ(BentPlaces(played.data, limit), 0u)
        << "the largest bend is " << LargestBend(played.data) << ", the tones' " << limit;
}

// A whole-hertz tone at the sink, design and precise: the largest line 1 Hz
// either side of it, and the phase from the left channel to the right one,
// with 90 degrees typed for the right. The precise block loops without a
// seam: 1 Hz either side the sink has the block's own floor and no more.
// The design's block has the seam's sidebands, and the right channel half a
// sample late.
TEST_F(Bits16SinkTest, PreciseToneLoopsWithoutASeamAndKeepsThePhaseSet) {
    using pellitra::Formula;
    struct Case {
        Formula formula;
        int hz;
        double sidebandDbc; // 0: the block's own floor, below -100 dBc
        double degrees;
    };
    const Case cases[] = {
        {Formula::Precise, 1000, 0, 90.0},
        {Formula::Precise, 10000, 0, 90.0},
        // Prime: its cycle spans the whole second, and so does the rounding's.
        {Formula::Precise, 997, 0, 90.0},
        {Formula::Design, 1000, -52.6, 94.08},
        {Formula::Design, 10000, -32.4, 130.82},
    };
    const Lines lines;
    // The sideband and the phase of whole seconds from frame `first` on.
    const auto measure = [&](const std::vector<std::int16_t>& samples, std::size_t first,
                             std::size_t frames, int hz) {
        const auto left = ChannelOf(samples, first, frames, 0);
        const auto right = ChannelOf(samples, first, frames, 1);
        const double tone = lines.Power(left, hz);
        const double side = std::max(lines.Power(left, hz - 1), lines.Power(left, hz + 1));
        return std::pair{Db(side, tone), DegreesBetween(lines.At(left, hz), lines.At(right, hz))};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << (c.formula == Formula::Precise ? "precise " : "design ") << c.hz << " Hz");
        pellitra::FillChannel(Channel::Left, c.hz, 0, 63, c.formula);
        pellitra::FillChannel(Channel::Right, c.hz, pellitra::DegreesToRadians(90), 63, c.formula);
        const std::vector<std::int16_t> block(buf16.get(), buf16.get() + kBlockSamples);
        const auto [blockDbc, blockDegrees] = measure(block, 0, pellitra::kBlockFrames, c.hz);

        MonitorRecording rec(Tap::Sink, Depth::Bits16);
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(3000);
        const auto data = Recorded(rec);
        EXPECT_EQ(StopGen(), "0");
        // Two whole seconds, from half a second after the start's ramp.
        const std::size_t first = FirstSound(data);
        ASSERT_NE(first, npos) << "nothing reached the sink";
        const std::size_t from = first / 2 + pellitra::kBlockFrames / 2;
        const std::size_t frames = 2 * pellitra::kBlockFrames;
        ASSERT_GE(data.size() / 2, from + frames) << "less than 2 s at the sink";
        const auto [sinkDbc, sinkDegrees] = measure(data, from, frames, c.hz);

        if (c.sidebandDbc == 0) {
            // A tone whose cycle divides the second has no line 1 Hz away
            // at all: its floor is the arithmetic's, far below -200 dBc.
            EXPECT_LT(blockDbc, -100) << "the block's own floor";
            EXPECT_LE(sinkDbc, std::max(blockDbc, -200.0) + 0.1)
                << "a sideband above the block's floor";
        } else {
            EXPECT_NEAR(blockDbc, c.sidebandDbc, 0.1) << "the block's seam";
            EXPECT_NEAR(sinkDbc, c.sidebandDbc, 0.1) << "the seam at the sink";
        }
        EXPECT_NEAR(blockDegrees, c.degrees, 0.1) << "in the block";
        EXPECT_NEAR(sinkDegrees, c.degrees, 0.1) << "at the sink";
    }
}

} // namespace
