#include "waveout/engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using pellitra::waveout::LoopingBlock;

// Letters for the block's bytes and '.' for silence, so a row reads as what
// the server is sent.
constexpr char kBlock[] = "ABCD";
constexpr std::size_t kLength = 4;
constexpr unsigned char kSilence = '.';
// Stands past the bytes asked for: a copy must never write there.
constexpr char kGuard = '#';

std::string Copied(std::uint64_t total, std::uint64_t index, std::size_t n) {
    const LoopingBlock block{kBlock, kLength, total, kSilence};
    std::string out(n + 2, kGuard);
    block.Copy(index, reinterpret_cast<unsigned char*>(out.data()), n);
    return out;
}

TEST(LoopingBlockTest, CopyPlaysTheBlockInLoopOrderThenSilence) {
    struct Case {
        const char* what;
        std::uint64_t total; // 0 loops forever
        std::uint64_t index;
        std::size_t n;
        std::string want; // the n bytes, then the two guards untouched
    };
    const Case cases[] = {
        {"the block from byte 0", 0, 0, 4, "ABCD##"},
        {"wraps at the block's end", 0, 2, 7, "CDABCDA##"},
        {"more than one loop in one copy", 0, 1, 10, "BCDABCDABC##"},
        {"an index past 2^32 still loops by n alone", 0, (std::uint64_t{1} << 32) + 3, 3, "DAB##"},
        {"within a finite loop count", 10, 4, 4, "ABCD##"},
        {"spans the loop's end: cut at the count, then silence", 10, 7, 6, "DAB...##"},
        {"a count that ends mid-block cuts there", 6, 0, 8, "ABCDAB..##"},
        {"starts exactly at the end", 10, 10, 3, "...##"},
        {"starts past the end", 10, 25, 3, "...##"},
        {"nothing asked, nothing written", 10, 3, 0, "##"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Copied(c.total, c.index, c.n), c.want);
    }
}

// Output byte n is a function of n alone: two copies that split a stretch
// anywhere give what one copy of it gives.
TEST(LoopingBlockTest, SplitCopiesMatchOneCopy) {
    constexpr std::uint64_t kTotal = 11;
    const std::string whole = Copied(kTotal, 1, 14).substr(0, 14);
    for (std::size_t split = 0; split <= 14; ++split) {
        SCOPED_TRACE(split);
        const std::string first = Copied(kTotal, 1, split).substr(0, split);
        const std::string second = Copied(kTotal, 1 + split, 14 - split).substr(0, 14 - split);
        EXPECT_EQ(first + second, whole);
    }
}

TEST(LoopingBlockTest, FinishedAtTheCountAndNeverWhenForever) {
    const LoopingBlock counted{kBlock, kLength, 10, kSilence};
    EXPECT_FALSE(counted.Finished(9));
    EXPECT_TRUE(counted.Finished(10));
    const LoopingBlock forever{kBlock, kLength, 0, kSilence};
    EXPECT_FALSE(forever.Finished(UINT64_MAX));
}

} // namespace
