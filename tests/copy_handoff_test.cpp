// The hand-off of the block's copies from the program's thread to the data
// thread, alone and with no server: the newest copy wins, and with both
// threads hammering it every copy read is whole, one write's and never a
// mix, and never older than one read before. Run under ThreadSanitizer too.
#include "waveout/copy_handoff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>

namespace {

using pellitra::waveout::CopyHandoff;

// Every word of the copy is the write's number.
void Fill(CopyHandoff::Copy& copy, std::uint64_t write) {
    for (std::size_t i = 0; i + sizeof write <= copy.size(); i += sizeof write)
        std::memcpy(copy.data() + i, &write, sizeof write);
}

// The write's number if every word holds the same, else -1 (a mix, or a copy
// written while read).
std::int64_t WriteOf(const CopyHandoff::Copy& copy) {
    std::uint64_t first = 0;
    std::memcpy(&first, copy.data(), sizeof first);
    for (std::size_t i = sizeof first; i + sizeof first <= copy.size(); i += sizeof first) {
        std::uint64_t word = 0;
        std::memcpy(&word, copy.data() + i, sizeof word);
        if (word != first)
            return -1;
    }
    return static_cast<std::int64_t>(first);
}

constexpr std::size_t kBytes = 4096;

TEST(CopyHandoffTest, ReaderTakesTheNewestOfSeveralWrites) {
    CopyHandoff handoff;
    Fill(handoff.Restart(kBytes), 1);
    EXPECT_FALSE(handoff.Fresh()) << "a restart leaves nothing to take";
    EXPECT_EQ(WriteOf(handoff.Current()), 1);

    for (std::uint64_t write = 2; write <= 4; ++write) {
        Fill(handoff.Spare(), write);
        handoff.Publish();
    }
    ASSERT_TRUE(handoff.Fresh());
    EXPECT_EQ(WriteOf(handoff.TakeNewest()), 4);
    EXPECT_FALSE(handoff.Fresh()) << "the same copy taken twice";
    EXPECT_EQ(WriteOf(handoff.Current()), 4);

    // The copy handed back is the writer's again, and the reader keeps its own.
    Fill(handoff.Spare(), 5);
    EXPECT_EQ(WriteOf(handoff.Current()), 4);
    handoff.Publish();
    EXPECT_EQ(WriteOf(handoff.TakeNewest()), 5);

    // A restart drops what was published and not taken.
    Fill(handoff.Spare(), 6);
    handoff.Publish();
    Fill(handoff.Restart(kBytes), 7);
    EXPECT_FALSE(handoff.Fresh());
    EXPECT_EQ(WriteOf(handoff.Current()), 7);
}

// The writer publishes as fast as it can, the reader reads its current copy
// through and takes the newest whenever there is one: as the data thread
// plays a copy while changes come.
TEST(CopyHandoffTest, EveryCopyReadIsWholeWhileBothThreadsHammerIt) {
    constexpr std::uint64_t kWrites = 200000;
    CopyHandoff handoff;
    Fill(handoff.Restart(kBytes), 0);
    std::atomic<bool> writerDone{false};

    std::thread writer([&] {
        for (std::uint64_t write = 1; write <= kWrites; ++write) {
            Fill(handoff.Spare(), write);
            handoff.Publish();
        }
        writerDone.store(true);
    });

    std::int64_t last = 0;
    std::uint64_t taken = 0, torn = 0, older = 0;
    while (true) {
        const bool finished = writerDone.load();
        if (handoff.Fresh()) {
            const std::int64_t write = WriteOf(handoff.TakeNewest());
            ++taken;
            if (write < 0)
                ++torn;
            else if (write <= last)
                ++older;
            else
                last = write;
        }
        // The current copy stays whole while the writer goes on.
        if (WriteOf(handoff.Current()) != last)
            ++torn;
        if (finished && !handoff.Fresh())
            break;
    }
    writer.join();

    EXPECT_EQ(torn, 0u) << "copies read torn, of " << taken << " taken";
    EXPECT_EQ(older, 0u) << "copies older than one read before";
    EXPECT_EQ(last, static_cast<std::int64_t>(kWrites))
        << "the last write never reached the reader";
    EXPECT_GT(taken, 1u) << "the threads never overlapped";
}

} // namespace
