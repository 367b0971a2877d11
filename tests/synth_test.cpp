#include "synth/buffer.h"
#include "synth/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using pellitra::Channel;
using pellitra::FillChannel;
using pellitra::FillPath;
using pellitra::kBufferSize;

namespace {

struct BufferFixture : ::testing::Test {
    void SetUp() override {
        buf = std::make_unique<unsigned char[]>(kBufferSize);
        for (std::size_t i = 0; i < kBufferSize; ++i)
            buf[i] = 0xA5;
    }
    void TearDown() override { buf.reset(); }
};

using FillChannelTest = BufferFixture;

TEST_F(FillChannelTest, WritesTheExactBytes) {
    struct Expect {
        std::size_t index;
        int value;
    };
    struct Case {
        const char* name;
        Channel channel;
        double frequency;
        double phase;
        int amplitude;
        std::vector<Expect> bytes;
    };
    const double above = 30000.0;
    const auto at = [&](std::size_t i) {
        return static_cast<int>(
            std::cos(static_cast<double>(i) * (above * 3.1416 / 44100.0)) * 126.0 + 127.0);
    };
    const std::vector<Case> cases = {
        {"left 1000 Hz", Channel::Left, 1000, 0, 63, {{0, 190}, {2, 189}, {4, 187}}},
        {"right 1000 Hz", Channel::Right, 1000, 0, 63, {{1, 189}, {3, 188}, {5, 186}}},
        {"full amplitude", Channel::Left, 1000, 0, 126, {{0, 253}}},
        {"above half the rate, unclamped",
         Channel::Left,
         above,
         0,
         126,
         {{2, at(2)}, {1000, at(1000)}, {88198, at(88198)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FillChannel(c.channel, c.frequency, c.phase, c.amplitude);
        for (const auto& e : c.bytes)
            EXPECT_EQ(buf[e.index], e.value) << "byte " << e.index;
    }
}

TEST_F(FillChannelTest, StaysInRangeAndLeavesTheOtherChannel) {
    for (const Channel ch : {Channel::Left, Channel::Right}) {
        SetUp();
        FillChannel(ch, 20000, 1.0, 126);
        const std::size_t mine = static_cast<std::size_t>(ch);
        for (std::size_t i = 0; i < kBufferSize; ++i) {
            if (i % 2 == mine) {
                ASSERT_GE(buf[i], 1) << i;
                ASSERT_LE(buf[i], 253) << i;
                // Every byte, not just the first few, follows the formula.
                const double x = static_cast<double>(i) * (20000 * 3.1416 / 44100.0) + 1.0;
                ASSERT_EQ(buf[i], static_cast<int>(std::cos(x) * 126.0 + 127.0)) << i;
            } else {
                ASSERT_EQ(buf[i], 0xA5) << "other channel changed at " << i;
            }
        }
    }
}

TEST_F(FillChannelTest, ZeroFrequencyIsAConstantLevel) {
    const double phase = 2.0;
    FillChannel(Channel::Right, 0, phase, 100);
    const int level = static_cast<int>(std::cos(phase) * 100.0 + 127.0);
    for (std::size_t i = 1; i < kBufferSize; i += 2)
        ASSERT_EQ(buf[i], level) << i;
}

// Every path against the formula written out plainly, every byte of the
// block: the channel's bytes as trunc(cos(i * step + phase) * a + 127), low
// 8 bits, the other channel's untouched.
class FillPathsTest : public ::testing::Test {
protected:
    struct Setting {
        Channel channel;
        double frequency;
        double phase;
        int amplitude;
    };

    static std::vector<unsigned char> Formula(const Setting& s) {
        std::vector<unsigned char> block(kBufferSize, kUntouched);
        const double step = s.frequency * 3.1416 / 44100.0;
        for (std::size_t i = static_cast<std::size_t>(s.channel); i < kBufferSize; i += 2) {
            const double y =
                std::cos(static_cast<double>(i) * step + s.phase) * s.amplitude + 127.0;
            block[i] = std::isfinite(y) ? static_cast<unsigned char>(static_cast<long long>(y)) : 0;
        }
        return block;
    }

    // On every path this machine runs; a mismatch names the first byte and
    // how many differ.
    static void ExpectEveryPathGivesFormula(const Setting& s) {
        const std::vector<unsigned char> expected = Formula(s);
        std::vector<unsigned char> block(kBufferSize);
        for (const FillPath path : pellitra::SupportedFillPaths()) {
            std::fill(block.begin(), block.end(), kUntouched);
            FillChannel(path, block, s.channel, s.frequency, s.phase, s.amplitude);
            std::size_t differing = 0, first = 0;
            for (std::size_t i = kBufferSize; i-- > 0;) {
                if (block[i] != expected[i]) {
                    ++differing;
                    first = i;
                }
            }
            ASSERT_EQ(differing, 0u)
                << pellitra::FillPathName(path) << ": first at byte " << first << ", "
                << int{block[first]} << " for " << int{expected[first]} << "; frequency "
                << s.frequency << ", phase " << s.phase << ", amplitude " << s.amplitude;
        }
    }

    static constexpr unsigned char kUntouched = 0xA5;
};

TEST_F(FillPathsTest, HardCasesMatchTheFormula) {
    struct Case {
        const char* name;
        Setting setting;
    };
    const double half = pellitra::PhaseRadians(180);
    const Case cases[] = {
        {"the start tone, left", {Channel::Left, 1000, 0, 63}},
        {"the start tone, right", {Channel::Right, 1000, 0, 63}},
        {"slider top, full amplitude", {Channel::Right, 20000, 1.0, 126}},
        {"amplitude 1", {Channel::Left, 440, 0.25, 1}},
        {"an amplitude beyond the slider's", {Channel::Right, 440, 0.25, 100000}},
        {"one whose samples leave 32 bits", {Channel::Left, 440, 0.25, 0x7FFFFFFF}},
        {"f = 0, a whole level at every byte", {Channel::Left, 0, 0, 126}},
        {"f = 0, a constant level", {Channel::Right, 0, 2.0, 100}},
        {"above half the rate", {Channel::Left, 30000, 0, 126}},
        {"far above the rate", {Channel::Right, 1234567.89, 0.5, 126}},
        {"a huge typed frequency", {Channel::Left, 1e15, 0.5, 126}},
        {"a larger one, angles near the top of double", {Channel::Right, 1e300, 0, 63}},
        {"an angle step that overflows", {Channel::Left, 1e308, 0, 63}},
        {"half a turn, full amplitude", {Channel::Left, 0, half, 126}},
        {"half a turn, full amplitude, 1000 Hz", {Channel::Right, 1000, half, 126}},
        // Phases where the vector cosine and the scalar one truncate apart:
        // cos(x) * 126 + 127 lies within a few ulp of 1, 2 and 4.
        {"near 1: vector cosine below -1", {Channel::Left, 0, 0x1.921fb544426fcp+1, 126}},
        {"near 2", {Channel::Right, 0, 0x1.81fc97c361356p+1, 126}},
        {"near 4", {Channel::Left, 0, 0x1.7622e14c52018p+1, 126}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectEveryPathGivesFormula(c.setting);
    }
}

TEST_F(FillPathsTest, RandomSettingsMatchTheFormula) {
    // Frequencies typed with fractions, any phase and amplitude; a fixed seed
    // so that a failure repeats.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> frequency(0.0, 25000.0);
    std::uniform_real_distribution<double> phase(0.0, 2 * 3.14159265358979);
    std::uniform_int_distribution<int> amplitude(1, 126);
    for (int n = 0; n < 2000; ++n) {
        const Setting s{n % 2 ? Channel::Right : Channel::Left, frequency(random), phase(random),
                        amplitude(random)};
        ExpectEveryPathGivesFormula(s);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(FillChannelTest, OverflowingAngleIsDefined) {
    // 1e308 Hz makes the angle step infinite; byte 0 would be cos(NaN).
    FillChannel(Channel::Left, 1e308, 0, 63);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xA5);
}

// Between a close and the next open there is no buffer: a slider moved then
// writes nothing and reaches no device.
TEST(FillChannelWithoutBufferTest, DoesNothing) {
    buf.reset();
    for (const Channel ch : {Channel::Left, Channel::Right})
        FillChannel(ch, 1000, 0, 63);
    EXPECT_FALSE(buf);
}

} // namespace
