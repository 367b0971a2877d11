#include "synth/buffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using pellitra::Channel;
using pellitra::FillChannel;
using pellitra::kBufferSize;

namespace {

struct BufferFixture : ::testing::Test {
    void SetUp() override
    {
        buf = std::make_unique<unsigned char[]>(kBufferSize);
        for (std::size_t i = 0; i < kBufferSize; ++i)
            buf[i] = 0xA5;
    }
    void TearDown() override { buf.reset(); }
};

using FillChannelTest = BufferFixture;

TEST_F(FillChannelTest, WritesTheExactBytes)
{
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
        return static_cast<int>(std::cos(static_cast<double>(i) * (above * 3.1416 / 44100.0)) *
                                    126.0 +
                                127.0);
    };
    const std::vector<Case> cases = {
        {"left 1000 Hz", Channel::Left, 1000, 0, 63, {{0, 190}, {2, 189}, {4, 187}}},
        {"right 1000 Hz", Channel::Right, 1000, 0, 63, {{1, 189}, {3, 188}, {5, 186}}},
        {"full amplitude", Channel::Left, 1000, 0, 126, {{0, 253}}},
        {"above half the rate, unclamped", Channel::Left, above, 0, 126,
         {{2, at(2)}, {1000, at(1000)}, {88198, at(88198)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FillChannel(c.channel, c.frequency, c.phase, c.amplitude);
        for (const auto& e : c.bytes)
            EXPECT_EQ(buf[e.index], e.value) << "byte " << e.index;
    }
}

TEST_F(FillChannelTest, StaysInRangeAndLeavesTheOtherChannel)
{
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

TEST_F(FillChannelTest, ZeroFrequencyIsAConstantLevel)
{
    const double phase = 2.0;
    FillChannel(Channel::Right, 0, phase, 100);
    const int level = static_cast<int>(std::cos(phase) * 100.0 + 127.0);
    for (std::size_t i = 1; i < kBufferSize; i += 2)
        ASSERT_EQ(buf[i], level) << i;
}

TEST_F(FillChannelTest, OverflowingAngleIsDefined)
{
    // 1e308 Hz makes the angle step infinite; byte 0 would be cos(NaN).
    FillChannel(Channel::Left, 1e308, 0, 63);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[1], 0xA5);
}

} // namespace
