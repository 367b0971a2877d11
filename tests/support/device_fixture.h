#pragma once

#include "audio/device.h"
#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "tests/support/loop_walk.h"
#include "tests/support/tone.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace pellitra::test {

// A recording from before a start: the block from its first sample, after
// a ramp of rampSamples, and across the seam into the next pass, without a gap.
template <class T>
void ExpectPlayedFromTheStart(const std::vector<T>& data, const T* block, std::size_t size,
                              std::size_t rampSamples = 0) {
    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos) << "nothing reached the sink";
    const std::size_t played = data.size() - first;
    ASSERT_GT(played, size + 8820) << "less than one pass and a bit";
    const LoopWalk walk = WalkLoop(data, block, size, rampSamples);
    EXPECT_EQ(walk.start, 0u);
    EXPECT_EQ(walk.dropouts, 0) << "the first after " << walk.firstGapAt
                                << " frames, the longest lasted " << walk.longestGap;
    EXPECT_EQ(walk.changedBytes, 0);
    EXPECT_GE(walk.followed, played - 4410);
}

// A recording of a second or so across a start while the block played, from
// well inside it: the block from its first sample since that start, after a
// ramp of rampSamples.
template <class T>
void ExpectStartedOver(const std::vector<T>& data, const T* block, std::size_t size,
                       std::size_t rampSamples = 0) {
    // Placed from its end: where in the recording sample 0 of the new start is.
    ASSERT_GT(data.size(), size);
    const std::size_t probe = data.size() - 8820;
    const std::size_t at = FindInLoop(data, probe, block, size, 4410);
    ASSERT_NE(at, npos) << "the end of the recording is not the block";
    ASSERT_LT(at, probe) << "no restart in the recording";
    const std::size_t restart = probe - at;
    EXPECT_EQ(FindInLoop(data, restart + rampSamples, block, size, probe - restart - rampSamples),
              rampSamples)
        << "not the block from sample 0 since the restart";
    // Before it, the old pass played from well inside the block.
    ASSERT_GT(restart, 4410u) << "the recording does not reach back before the restart";
    const std::size_t before = FindInLoop(data, FirstSound(data), block, size, 2000);
    EXPECT_NE(before, npos);
    EXPECT_GT(before, 20000u) << "the first pass was not playing before";
}

// The device against the private server, and nothing left armed or open
// after a case. The walks compare every byte from byte 0 on, so it is the
// bare device, unramped, at 8 bits, but where a case asks for the ramp or
// the other sample size in `device`.
class BareDeviceTest : public ::testing::Test {
protected:
    void SetUp() override { PELLITRA_NEEDS_TEST_SERVER(); }
    void TearDown() override {
        pellitra::failpoint::Clear();
        if (buf)
            CloseDevice();
    }

    DeviceSettings device{.fadeMs = 0};
};

} // namespace pellitra::test
