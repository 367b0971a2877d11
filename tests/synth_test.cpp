#include "synth/buffer.h"
#include "synth/units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using pellitra::Channel;
using pellitra::FillChannel;
using pellitra::FillPath;
using pellitra::kBlockSamples;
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

// Where the 16-bit block exists the program's fill writes it beside buf, and
// the device hears of the block it plays: buf16 then, buf without it.
TEST_F(FillChannelTest, FillsTheSixteenBitBlockBesideAndNamesThePlayedOne) {
    static const void* told = nullptr;
    static std::size_t toldBytes = 0;
    pellitra::SetBlockRewritten([](const void* data, std::size_t bytes) {
        told = data;
        toldBytes = bytes;
    });
    buf16 = std::make_unique<std::int16_t[]>(kBlockSamples);
    std::fill_n(buf16.get(), kBlockSamples, std::int16_t{0x5AA5});
    FillChannel(Channel::Left, 1000, 0, 63);
    FillChannel(Channel::Right, 1000, 0, 126);
    struct Expect {
        std::size_t index;
        int byte, sample;
    };
    const Expect expected[] = {
        {0, 190, 16128}, {2, 189, 15964}, {4, 187, 15477}, {1, 252, 32174}, {3, 250, 31522},
    };
    for (const Expect& e : expected) {
        EXPECT_EQ(buf[e.index], e.byte) << "byte " << e.index;
        EXPECT_EQ(buf16[e.index], e.sample) << "sample " << e.index;
    }
    EXPECT_EQ(told, buf16.get());
    EXPECT_EQ(toldBytes, pellitra::kBufferSize16);

    buf16.reset();
    FillChannel(Channel::Left, 440, 0, 63);
    EXPECT_EQ(told, buf.get());
    EXPECT_EQ(toldBytes, kBufferSize);
    pellitra::SetBlockRewritten(nullptr);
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

// Every path against the formula written out plainly, every sample of the
// blocks: the channel's bytes as trunc(cos(i * step + phase) * a + 127), low
// 8 bits, and its 16-bit samples as trunc(cos(i * step + phase) * a * 256),
// low 16 bits; the other channel's untouched. The precise formula takes pi
// itself, frame k's angle k * 2 step for either channel, and rounds to the
// nearest. The 8-bit block is the same with the 16-bit one filled beside it
// as without.
class FillPathsTest : public ::testing::Test {
protected:
    struct Setting {
        Channel channel;
        double frequency;
        double phase;
        int amplitude;
        pellitra::Formula formula = pellitra::Formula::Design;
    };

    struct Blocks {
        std::vector<unsigned char> bytes = std::vector<unsigned char>(kBufferSize, kUntouched);
        std::vector<std::int16_t> samples = std::vector<std::int16_t>(kBlockSamples, kUntouched16);
    };

    static Blocks Formula(const Setting& s) {
        Blocks blocks;
        const bool precise = s.formula == pellitra::Formula::Precise;
        const double step = s.frequency * (precise ? std::numbers::pi : 3.1416) / 44100.0;
        const auto level = [precise](double v) -> long long {
            if (!std::isfinite(v))
                return 0;
            return precise ? std::llround(v) : static_cast<long long>(v);
        };
        for (std::size_t i = static_cast<std::size_t>(s.channel); i < kBufferSize; i += 2) {
            const double frame = static_cast<double>(i / 2);
            const double x =
                precise ? frame * (2 * step) + s.phase : static_cast<double>(i) * step + s.phase;
            const double c = std::cos(x);
            blocks.bytes[i] = static_cast<unsigned char>(level(c * s.amplitude + 127.0));
            blocks.samples[i] = static_cast<std::int16_t>(
                static_cast<std::uint16_t>(level(c * s.amplitude * 256.0)));
        }
        return blocks;
    }

    // Empty when block is expected, else the first sample that differs and
    // how many do.
    template <class T>
    static std::string Difference(const std::vector<T>& block, const std::vector<T>& expected) {
        std::size_t differing = 0, first = 0;
        for (std::size_t i = block.size(); i-- > 0;) {
            if (block[i] != expected[i]) {
                ++differing;
                first = i;
            }
        }
        if (differing == 0)
            return {};
        return std::to_string(differing) + " differ, the first at " + std::to_string(first) + ": " +
               std::to_string(block[first]) + " for " + std::to_string(expected[first]);
    }

    // On every path this machine runs, the 8-bit block alone and with the
    // 16-bit one beside it.
    static void ExpectEveryPathGivesFormula(const Setting& s) {
        const Blocks expected = Formula(s);
        std::vector<unsigned char> block(kBufferSize);
        std::vector<std::int16_t> block16(kBlockSamples);
        for (const FillPath path : pellitra::SupportedFillPaths()) {
            SCOPED_TRACE(::testing::Message()
                         << pellitra::FillPathName(path)
                         << (s.formula == pellitra::Formula::Precise ? ", precise" : ", design")
                         << "; frequency " << s.frequency << ", phase " << s.phase << ", amplitude "
                         << s.amplitude);
            std::fill(block.begin(), block.end(), kUntouched);
            FillChannel(path, block, s.channel, s.frequency, s.phase, s.amplitude, {}, s.formula);
            ASSERT_EQ(Difference(block, expected.bytes), "") << "8-bit block alone";
            std::fill(block.begin(), block.end(), kUntouched);
            std::fill(block16.begin(), block16.end(), kUntouched16);
            FillChannel(path, block, s.channel, s.frequency, s.phase, s.amplitude, block16,
                        s.formula);
            ASSERT_EQ(Difference(block, expected.bytes), "") << "8-bit block beside the 16-bit one";
            ASSERT_EQ(Difference(block16, expected.samples), "") << "16-bit block";
        }
    }

    static constexpr unsigned char kUntouched = 0xA5;
    static constexpr std::int16_t kUntouched16 = 0x5AA5;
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
        // And where cos(x) * a * 256 does: the 16-bit samples' own hard cases.
        {"16-bit near -32256: vector cosine above -1",
         {Channel::Left, 0, 0x1.921fb54442cf2p+1, 126}},
        {"16-bit near 32194", {Channel::Right, 0, 0x1.fc006bdf897fp-5, 126}},
        {"16-bit, level 1, near 255", {Channel::Left, 0, 0x1.6a2818b1a0bbp-4, 1}},
        {"16-bit, level 1, near 252 from below", {Channel::Right, 0, 0x1.6a83017dfb55ap-3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto formula : {pellitra::Formula::Design, pellitra::Formula::Precise}) {
            Setting s = c.setting;
            s.formula = formula;
            ExpectEveryPathGivesFormula(s);
        }
    }
}

// Where rounding to nearest is hard: levels that are exact halves, which the
// vector rounding (ties to even) and lround (ties away) round apart, and
// levels a hair off a half, where the vector cosine and the scalar one round
// apart.
TEST_F(FillPathsTest, PreciseHalvesMatchTheFormula) {
    using pellitra::Formula;
    // At f = 0 every sample is cos(phase) * a + 127: a = 1 with cos 0.5
    // (phase pi / 3 lands within an ulp of it) puts each level by a half.
    const double third = std::acos(0.5);
    const Setting cases[] = {
        {Channel::Left, 0, third, 1, Formula::Precise},
        {Channel::Right, 0, third, 3, Formula::Precise},
        {Channel::Left, 0, std::nextafter(third, 0.0), 1, Formula::Precise},
        {Channel::Right, 0, std::nextafter(third, 4.0), 1, Formula::Precise},
        // cos = -0.5 at two thirds of a turn: 126 * -0.5 + 127 = 64 exactly,
        // and * 256 with a = 1 gives -128: whole, the halves lie either side.
        {Channel::Left, 0, std::acos(-0.5), 1, Formula::Precise},
        {Channel::Right, 0, std::acos(-0.5), 126, Formula::Precise},
        // Whole hertz, both channels at the frame's instant.
        {Channel::Right, 1000, 0, 63, Formula::Precise},
        {Channel::Left, 20000, pellitra::PhaseRadians(250), 126, Formula::Precise},
    };
    for (const auto& s : cases)
        ExpectEveryPathGivesFormula(s);
}

TEST_F(FillPathsTest, RandomSettingsMatchTheFormula) {
    // Frequencies typed with fractions, any phase and amplitude; a fixed seed
    // so that a failure repeats.
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> frequency(0.0, 25000.0);
    std::uniform_real_distribution<double> phase(0.0, 2 * 3.14159265358979);
    std::uniform_int_distribution<int> amplitude(1, 126);
#ifdef PELLITRA_SANITIZED
    // Unoptimised and instrumented, 2000 take minutes; the plain build checks
    // the figures of all of them, this one the fill paths' memory.
    constexpr int kSettings = 200;
#else
    constexpr int kSettings = 2000;
#endif
    for (int n = 0; n < kSettings; ++n) {
        // Both formulas, each channel with each.
        const Setting s{n % 2 ? Channel::Right : Channel::Left, frequency(random), phase(random),
                        amplitude(random),
                        n % 4 < 2 ? pellitra::Formula::Design : pellitra::Formula::Precise};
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
