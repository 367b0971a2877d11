#include "waveout/engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

namespace {

using pellitra::waveout::Glide;
using pellitra::waveout::Ramp;

// A mono ramp of four frames over unsigned bytes, so its gains are
// 0, 0.146, 0.5, 0.854, then 1.
constexpr Ramp kRamp4{4, 1, 1};

// Output bytes [0, n) of a glide whose changes are (output byte, new copy),
// rendered in pieces of `piece` bytes with each change made as the piece
// holding it begins, as an engine's thread meets them.
std::vector<int>
Played(const Ramp& ramp, const std::vector<unsigned char>& first,
       const std::vector<std::pair<std::uint64_t, std::vector<unsigned char>>>& changes,
       std::size_t n, std::size_t piece = 1) {
    Glide glide(ramp);
    glide.Start({reinterpret_cast<const char*>(first.data()), first.size(), 0, 0x80});
    std::vector<unsigned char> out(n);
    std::size_t next = 0;
    for (std::size_t at = 0; at < n; at += piece) {
        while (next < changes.size() && changes[next].first == at) {
            glide.HoldSoundFrom(at);
            glide.GlideTo(reinterpret_cast<const char*>(changes[next].second.data()));
            ++next;
        }
        glide.Render(at, out.data() + at, std::min(piece, n - at));
    }
    return {out.begin(), out.end()};
}

std::vector<unsigned char> Level(unsigned char value, std::size_t n = 8) {
    return std::vector<unsigned char>(n, value);
}

TEST(RampTest, RaisedCosineUpAtAStartAndDownAtAStopOnWholeFrames) {
    // Stereo frames: both samples of a frame take one gain.
    const Ramp stereo{2, 2, 1};
    std::vector<unsigned char> up{228, 28, 228, 28, 228, 28};
    stereo.FadeIn(0, up.data(), up.size());
    EXPECT_EQ(up, (std::vector<unsigned char>{128, 128, 178, 78, 228, 28}));
    std::vector<unsigned char> down{228, 28, 228, 28, 228, 28};
    stereo.FadeOut(0, down.data(), down.size());
    EXPECT_EQ(down, (std::vector<unsigned char>{228, 28, 178, 78, 128, 128}));
    // Signed 16-bit little-endian stereo, its second frame halfway up.
    const Ramp wide{2, 4, 2};
    std::vector<unsigned char> s16{0x00, 0x80, 0x00, 0x80}; // -32768, twice
    wide.FadeIn(4, s16.data(), s16.size());
    EXPECT_EQ(s16, (std::vector<unsigned char>{0x00, 0xc0, 0x00, 0xc0})); // -16384
}

TEST(GlideTest, EachChangeGoesOverFromTheSoundPlayingToTheNewCopy) {
    const auto old = Level(228); // +100 around the middle
    const auto now = Level(28);  // -100
    struct Case {
        const char* what;
        Ramp ramp;
        std::vector<std::pair<std::uint64_t, std::vector<unsigned char>>> changes;
        std::size_t piece;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"no change: the copy from byte 0, faded in",
         kRamp4,
         {},
         3,
         {128, 143, 178, 213, 228, 228, 228, 228, 228, 228, 228, 228}},
        {"no ramp: the new copy from the first byte it is heard",
         Ramp{0, 1, 1},
         {{8, now}},
         4,
         {228, 228, 228, 228, 228, 228, 228, 228, 28, 28, 28, 28}},
        {"a raised cosine from the old sound to the new, then the new exactly",
         kRamp4,
         {{5, now}},
         1,
         {128, 143, 178, 213, 228, 228, 199, 128, 57, 28, 28, 28}},
        {"a change during the fade-in glides under it",
         kRamp4,
         {{1, now}},
         1,
         {128, 143, 163, 128, 57, 28, 28, 28, 28, 28, 28, 28}},
        {"a change inside a glide goes on from the sound then playing",
         kRamp4,
         {{5, now}, {7, old}},
         1,
         {128, 143, 178, 213, 228, 228, 199, 128, 82, 128, 199, 228}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Played(c.ramp, old, c.changes, 12, c.piece), c.want);
    }
}

// A change placed before the last glide began, as an estimate of the sink
// that moved back would place it, goes on from where that glide began: the
// sound before it is not known any more. A fade-out may begin there too.
TEST(GlideTest, ChangeBeforeTheLastGlideBeganIsHeldFromIt) {
    const auto old = Level(228);
    const auto now = Level(28);
    Glide glide(kRamp4);
    glide.Start({reinterpret_cast<const char*>(old.data()), old.size(), 0, 0x80});
    EXPECT_EQ(glide.NotBefore(), 0u);
    glide.HoldSoundFrom(7);
    glide.GlideTo(reinterpret_cast<const char*>(now.data()));
    EXPECT_EQ(glide.NotBefore(), 7u);
    EXPECT_EQ(glide.HoldSoundFrom(5), 7u);
    glide.GlideTo(reinterpret_cast<const char*>(old.data()));
    std::vector<unsigned char> out(12);
    glide.Render(0, out.data(), out.size());
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()),
              Played(kRamp4, old, {{7, now}, {7, old}}, 12));
}

// However a thread cuts the output into pieces, the bytes are the same: a
// glide, and a change inside it, carry over from one piece to the next.
TEST(GlideTest, PiecesOfAnySizeGiveTheSameBytes) {
    std::vector<unsigned char> a(10), b(10), c(10);
    for (std::size_t i = 0; i < 10; ++i) {
        a[i] = static_cast<unsigned char>(20 + 17 * i);
        b[i] = static_cast<unsigned char>(240 - 11 * i);
        c[i] = static_cast<unsigned char>(i % 2 ? 188 : 68);
    }
    // Each change where a piece of two bytes begins.
    const std::vector<std::pair<std::uint64_t, std::vector<unsigned char>>> changes{
        {6, b}, {8, c}, {18, a}};
    const std::vector<int> whole = Played(kRamp4, a, changes, 30, 1);
    EXPECT_EQ(Played(kRamp4, a, changes, 30, 2), whole);
}

} // namespace
