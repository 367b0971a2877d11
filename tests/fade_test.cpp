// The output fades in at a start and out at a stop, on both servers, and is
// the block's own bytes in between.
#include "audio/device.h"
#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "tests/support/device_fixture.h"
#include "tests/support/load.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace pellitra::test;
using pellitra::kBufferSize;

namespace {

constexpr std::size_t kFadeFrames = 441; // 10 ms at 44100
constexpr std::size_t kFadeBytes = 2 * kFadeFrames;

// Raised cosine from 0 at the first frame to 1 at frame kFadeFrames.
double Up(std::size_t frame) {
    return 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(frame) / kFadeFrames);
}

int Faded(unsigned char sample, double gain) {
    return 128 + static_cast<int>(std::lround((sample - 128) * gain));
}

// The device with the fade users get; a case may set another.
class FadeTest : public BareDeviceTest {
protected:
    FadeTest() { device.fadeMs = pellitra::kDefaultFadeMs; }
};

// The recording holds silence, a 10 ms ramp up into the block from its byte
// 0, the block's own bytes, and a 10 ms ramp down from where they end, then
// silence.
void ExpectRampsAroundTheBlock(const std::vector<unsigned char>& data,
                               const std::vector<unsigned char>& block) {
    const std::size_t zero = ByteZero(data, block.data(), kBufferSize, kFadeBytes);
    ASSERT_NE(zero, npos) << "the block is not in the recording";
    ASSERT_GE(zero, 2000u) << "the recording does not reach back before the start";
    for (std::size_t i = zero - 2000; i < zero; ++i)
        ASSERT_EQ(data[i], 0x80) << "sound before byte 0, " << zero - i << " bytes before it";
    for (std::size_t k = 0; k < kFadeBytes; ++k)
        ASSERT_NEAR(data[zero + k], Faded(block[k], Up(k / 2)), 1) << "fade-in, byte " << k;

    // The block's own bytes up to where the fade-out begins.
    std::size_t end = zero + kFadeBytes;
    while (end < data.size() && data[end] == block[(end - zero) % kBufferSize])
        ++end;
    ASSERT_LT(end, data.size()) << "still playing at the end of the recording";
    ASSERT_GT(end - zero, 30000u) << "the block broke off early";
    // The first byte to differ lies a few frames into the ramp, where its
    // gain first rounds the block's byte away: find where the ramp began.
    bool matched = false;
    for (std::size_t back = 0; back <= 120 && !matched; back += 2) {
        const std::size_t from = end - ((end - zero) % 2) - back;
        bool ok = true;
        for (std::size_t k = 0; k < kFadeBytes && ok; ++k)
            ok = std::abs(data[from + k] -
                          Faded(block[(from + k - zero) % kBufferSize], 1.0 - Up(k / 2))) <= 1;
        for (std::size_t i = from + kFadeBytes; i < data.size() && ok; ++i)
            ok = data[i] == 0x80;
        matched = ok;
    }
    EXPECT_TRUE(matched) << "no 10 ms ramp down to silence where the block ended, " << (end - zero)
                         << " bytes after byte 0";
}

// Stop and Close alike end the sound with the ramp.
TEST_F(FadeTest, RampsUpAtStartAndDownAtStopAroundTheBlocksOwnBytes) {
    const struct {
        const char* what;
        std::string (*stop)();
    } ends[] = {{"Stop", StopGen}, {"Close", CloseDevice}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.what);
        ASSERT_EQ(PrepareDevice(device), "0");
        FillPattern(buf.get(), kBufferSize, 37);
        const std::vector<unsigned char> block(buf.get(), buf.get() + kBufferSize);
        MonitorRecording rec;
        SleepMs(200);
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(700);
        ASSERT_EQ(end.stop(), "0");
        SleepMs(400);
        const auto data = rec.Stop();
        ExpectRampsAroundTheBlock(data, block);
        if (buf) {
            EXPECT_EQ(CloseDevice(), "0");
        }
    }
}

TEST_F(FadeTest, NoFadeGivesTheBlocksFirstFrameAtOnce) {
    device.fadeMs = 0;
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 41);
    MonitorRecording rec;
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(500);
    const auto data = rec.Stop();
    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos);
    EXPECT_EQ(FindInLoop(data, first, buf.get(), kBufferSize, 8820), 0u)
        << "the first sound is not the block's byte 0";
}

// Start and Stop in turn, as fast as a user can press them, each held and
// each rest a random time within its range, with a level meter coming and
// going: what the sink got meanwhile.
std::vector<unsigned char> PressStartAndStop(int rounds, unsigned seed, std::pair<int, int> playMs,
                                             std::pair<int, int> restMs) {
    MonitorChurn meters(350, 150);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> play(playMs.first, playMs.second);
    std::uniform_int_distribution<int> rest(restMs.first, restMs.second);
    MonitorRecording rec;
    SleepMs(100);
    for (int round = 0; round < rounds; ++round) {
        EXPECT_EQ(GenFreq(), "0");
        SleepMs(play(random));
        EXPECT_EQ(StopGen(), "0");
        SleepMs(rest(random));
    }
    SleepMs(300);
    return rec.Stop();
}

// The largest step between two samples of one channel.
int LargestStep(const std::vector<unsigned char>& data, std::size_t from, std::size_t to) {
    int largest = 0;
    for (std::size_t i = from + 2; i < to; ++i)
        largest = std::max(largest, std::abs(data[i] - data[i - 2]));
    return largest;
}

// Start and Stop as fast as a user can press them, with a level meter coming
// and going: no step at the sink is steeper than the tone's own, so no start
// begins mid-tone and no stop cuts it.
TEST_F(FadeTest, StartAndStopInATightLoopNeverClick) {
    ASSERT_EQ(PrepareDevice(device), "0");
    pellitra::FillChannel(pellitra::Channel::Left, 1000, 0, 110);
    pellitra::FillChannel(pellitra::Channel::Right, 1000, 0.25, 110);
    const std::vector<unsigned char> block(buf.get(), buf.get() + kBufferSize);
    const int own = LargestStep(block, 0, block.size());
    std::vector<unsigned char> data;
    ASSERT_NO_FATAL_FAILURE(data = PressStartAndStop(25, 7, {0, 80}, {0, 40}));
    ASSERT_NE(FirstSound(data), npos) << "nothing reached the sink";
    // The ramp is gentler than a 1000 Hz tone at this level, so it adds
    // nothing steeper.
    const int step = LargestStep(data, 0, data.size());
    EXPECT_LE(step, own + 1) << "a click: the tone's own largest step is " << own;
    EXPECT_EQ(CloseDevice(), "0");
}

// Built with the sanitizers and unoptimised.
bool SlowedBySanitizer() {
#ifdef PELLITRA_SANITIZED
    return true;
#else
    return false;
#endif
}

// What a sequence of changes while playing leaves at the sink: the
// recording from before the start to after the last change, the block after
// each change, the first as it was at the start, and when each was made
// (the first when the start returned), with what the device counted of
// changes that landed late and of dropouts.
struct Changes {
    std::vector<unsigned char> data;
    std::vector<std::vector<unsigned char>> versions;
    std::vector<long long> madeNs;
    std::uint64_t late = 0;
    std::uint64_t dropouts = 0;
};

Changes PlayChanging(const std::function<void(int)>& change, int count, int everyMs) {
    Changes out;
    out.versions.emplace_back(buf.get(), buf.get() + kBufferSize);
    MonitorRecording rec;
    SleepMs(100);
    EXPECT_EQ(GenFreq(), "0");
    out.madeNs.push_back(MonotonicNs());
    SleepMs(300);
    for (int k = 0; k < count; ++k) {
        change(k);
        out.madeNs.push_back(MonotonicNs());
        out.versions.emplace_back(buf.get(), buf.get() + kBufferSize);
        SleepMs(everyMs);
    }
    SleepMs(400);
    out.data = rec.Stop();
    WaveOutStats stats;
    EXPECT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    out.late = stats.lateChanges;
    out.dropouts = stats.underflows;
    return out;
}

// Places at the sink, 50 ms apart, where a step is steeper by half again
// than those of every version that may be heard there: the frame's time is
// taken from the start, and a change is heard from a little before that
// time (the start's own latency) to well after it (a sink's latency, a
// margin grown after a late change, the glide). So a glide cut at a low
// tone is not hidden under a high one's step.
std::size_t StepsAboveTheirVersions(const Changes& played) {
    constexpr long long kHeardBeforeNs = 30'000'000;
    constexpr long long kHeardWithinNs = 160'000'000;
    std::vector<int> own;
    for (const auto& v : played.versions)
        own.push_back(LargestStep(v, 0, v.size()));
    const std::size_t first = FirstSound(played.data);
    if (first == npos)
        return 0;
    std::size_t places = 0;
    std::size_t last = 0;
    std::size_t oldest = 0; // the first version that may still be heard
    for (std::size_t i = first + 2; i < played.data.size(); ++i) {
        const long long t =
            played.madeNs.front() + static_cast<long long>((i - first) / 2) * 1'000'000'000 / 44100;
        while (oldest + 1 < played.madeNs.size() && played.madeNs[oldest + 1] < t - kHeardWithinNs)
            ++oldest;
        int bound = 0;
        for (std::size_t k = oldest; k < own.size() && played.madeNs[k] <= t + kHeardBeforeNs; ++k)
            bound = std::max(bound, own[k]);
        if (std::abs(played.data[i] - played.data[i - 2]) <= bound * 3 / 2 + 1)
            continue;
        if (places == 0 || i - last > 4410)
            ++places;
        last = i;
    }
    return places;
}

// Every glide heard cut was found late (or lost in a dropout), and no more
// than the first of a bout on a machine as fast as a user's. Built with the
// sanitizers, our threads run several times slower, and more changes land
// late: there this is what the case checks.
void ExpectEveryCutFoundLate(const Changes& played) {
    const std::size_t cut = StepsAboveTheirVersions(played);
    EXPECT_LE(cut, played.late + played.dropouts) << "a glide heard cut that was not found late";
    if (!SlowedBySanitizer()) {
        EXPECT_LE(played.late, 1u) << "changes late after the margin grew";
    }
}

// A frequency or a level typed while playing, again and again: each change
// glides in, so no step at the sink is steeper than the tones' own by half
// again, and after each glide the sink has the new block in loop order.
TEST_F(FadeTest, TypedChangesGlideInWithoutAStep) {
    using pellitra::Channel;
    const struct {
        const char* what;
        std::function<void(int)> change;
    } cases[] = {
        {"a frequency typed, 1500 and 1000 Hz in turn",
         [](int k) { pellitra::FillChannel(Channel::Left, k % 2 ? 1000 : 1500, 0, 63); }},
        {"a volume typed, 40 and 30 dB in turn",
         [](int k) { pellitra::FillChannel(Channel::Right, 1000, 0, k % 2 ? 31 : 100); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(PrepareDevice(device), "0");
        pellitra::FillChannel(Channel::Left, 1000, 0, 63);
        pellitra::FillChannel(Channel::Right, 1000, 0, 31);
        const Changes played = PlayChanging(c.change, 8, 150);
        ExpectEveryCutFoundLate(played);
        const VersionWalk walk = WalkVersions(played.data, played.versions, kFadeBytes);
        ASSERT_NE(walk.zero, npos) << "the start is not in the recording";
        // A glide cut is no raised cosine, nor a dropout the block: the
        // walk ends there.
        if (played.late == 0 && played.dropouts == 0) {
            EXPECT_EQ(walk.badFrame, npos)
                << "frame " << walk.badFrame << " is of no glide in turn";
            EXPECT_EQ(walk.heard, played.versions.size() - 1);
        }
        EXPECT_EQ(CloseDevice(), "0");
    }
}

// A slider dragged while playing, both channels locked together: the
// changes come faster than a glide, each going on from the sound then
// playing, so nothing steps; the last one is exact once it has glided in.
TEST_F(FadeTest, ChangesFasterThanTheGlideNeverStep) {
    using pellitra::Channel;
    ASSERT_EQ(PrepareDevice(device), "0");
    pellitra::FillChannel(Channel::Left, 20, 0, 126);
    pellitra::FillChannel(Channel::Right, 20, 0, 126);
    constexpr int kMoves = 200;
    const Changes played = PlayChanging(
        [](int k) {
            // Up to 2000 Hz and back in the slider's whole steps, as a hand
            // drags it: a fraction of a hertz would click at the seam.
            const double f = std::round(20 + 1980 * (1 - std::abs(1 - 2.0 * k / (kMoves - 1))));
            pellitra::FillChannel(Channel::Left, f, 0, 126);
            pellitra::FillChannel(Channel::Right, f, 0, 126);
        },
        kMoves, 4);
    ExpectEveryCutFoundLate(played);
    constexpr std::size_t kTail = 17640; // the last 100 ms
    ASSERT_GT(played.data.size(), kTail);
    EXPECT_NE(FindInLoop(played.data, played.data.size() - kTail, played.versions.back().data(),
                         kBufferSize, kTail),
              npos)
        << "the sink does not play the last block after its glide";
    EXPECT_EQ(CloseDevice(), "0");
}

// A start whose thread is held between learning where the sink is and
// writing, as on a starved machine, from rest and while the last stop's
// fade-out still plays: it begins at byte 0 with its whole ramp, never part
// way in. Played through the PulseAudio protocol, which writes ahead.
TEST_F(FadeTest, StartHeldBeforeItsWriteIsNeverCut) {
    using pellitra::failpoint::Call;
    for (const bool afterStop : {false, true}) {
        SCOPED_TRACE(afterStop ? "while a stop's fade-out plays" : "from rest");
        if (OnPipeWire())
            pellitra::failpoint::FailNext(Call::NativeOpen);
        ASSERT_EQ(PrepareDevice(device), "0");
        FillPattern(buf.get(), kBufferSize, 83);
        MonitorRecording rec;
        if (afterStop) {
            ASSERT_EQ(GenFreq(), "0");
            SleepMs(300);
            ASSERT_EQ(StopGen(), "0");
        }
        pellitra::failpoint::FailNext(Call::StartHold);
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(700);
        const auto data = rec.Stop();
        // The held start, found where the block follows its ramp: the last
        // place the recording holds 50 ms of it from the ramp's end. Found
        // there, not counted back from the recording's end, a cycle the
        // graph loses later on a slow machine (the sanitizers') does not
        // move where the start is looked for.
        constexpr std::size_t kAfterRamp = 4410;
        std::size_t zero = npos;
        for (std::size_t p = kFadeBytes; p + kAfterRamp <= data.size(); p += 2)
            if (std::equal(data.begin() + std::ptrdiff_t(p),
                           data.begin() + std::ptrdiff_t(p + kAfterRamp), buf.get() + kFadeBytes))
                zero = p - kFadeBytes;
        ASSERT_NE(zero, npos) << "the block does not follow the held start's ramp";
        for (std::size_t k = 0; k < kFadeBytes; ++k)
            ASSERT_NEAR(data[zero + k], Faded(buf[k], Up(k / 2)), 1)
                << "the ramp is cut, byte " << k;
        EXPECT_EQ(CloseDevice(), "0");
    }
}

// With no fade, Start and Stop as fast as a user can press them, with a
// level meter coming and going: every start's first frame is byte 0, and
// nothing comes between a stop and the next start.
TEST_F(FadeTest, NoFadeEveryStartInATightLoopBeginsAtByteZero) {
    device.fadeMs = 0;
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 73); // no byte of it is silence
    constexpr int kRounds = 20;
    std::vector<unsigned char> data;
    ASSERT_NO_FATAL_FAILURE(data = PressStartAndStop(kRounds, 11, {40, 110}, {40, 80}));
    int starts = 0;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const bool sound = data[i] != 0x80 || data[i + 1] != 0x80;
        if (!sound || (i >= 2 && (data[i - 2] != 0x80 || data[i - 1] != 0x80)))
            continue;
        ++starts;
        EXPECT_EQ(FindInLoop(data, i, buf.get(), kBufferSize, 200), 0u)
            << "start " << starts << " does not begin at byte 0";
    }
    EXPECT_EQ(starts, kRounds) << "a start was lost, or a stop left sound behind";
}

} // namespace
