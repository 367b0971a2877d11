#include "tests/support/loop_walk.h"

#include "synth/format.h"

#include <algorithm>

namespace pellitra::test {

constexpr std::size_t kFrame = kChannels; // samples a frame

namespace {

// Whether rec from `from` follows the block from `pos` for n samples, or to its end.
template <class T>
bool Follows(const std::vector<T>& rec, std::size_t from, const T* block, std::size_t blockSize,
             std::size_t pos, std::size_t n) {
    for (std::size_t k = 0; k < n && from + k < rec.size(); ++k)
        if (rec[from + k] != block[(pos + k) % blockSize])
            return false;
    return true;
}

} // namespace

template <class T> std::size_t FirstSound(const std::vector<T>& rec) {
    for (std::size_t i = 0; i + 1 < rec.size(); i += kFrame)
        if (rec[i] != kSilenceOf<T> || rec[i + 1] != kSilenceOf<T>)
            return i;
    return npos;
}

template <class T>
std::size_t FindInLoop(const std::vector<T>& rec, std::size_t from, const T* block,
                       std::size_t blockSize, std::size_t length) {
    if (from + length > rec.size())
        return npos;
    for (std::size_t start = 0; start < blockSize; start += kFrame) {
        std::size_t k = 0;
        while (k < length && rec[from + k] == block[(start + k) % blockSize])
            ++k;
        if (k == length)
            return start;
    }
    return npos;
}

template <class T>
LoopWalk WalkLoop(const std::vector<T>& rec, const T* block, std::size_t blockSize) {
    // Long enough to place a position in a random block of a few seconds.
    constexpr std::size_t kWindow = 64;
    // A lone changed sample has the order go on right after it.
    constexpr std::size_t kAfter = 16;
    LoopWalk walk{npos};
    std::size_t i = FirstSound(rec);
    if (i == npos || i + kWindow > rec.size())
        return walk;
    std::size_t pos = FindInLoop(rec, i, block, blockSize, kWindow);
    walk.start = pos;
    if (pos == npos)
        return walk;
    while (i < rec.size()) {
        if (rec[i] == block[pos]) {
            ++walk.followed;
            ++i;
            pos = (pos + 1) % blockSize;
            continue;
        }
        if (Follows(rec, i + 1, block, blockSize, pos + 1, kAfter)) {
            ++walk.changedBytes;
            ++i;
            pos = (pos + 1) % blockSize;
            continue;
        }
        const std::size_t frame = i - i % kFrame;
        if (frame + kWindow > rec.size())
            break; // the recording ends inside the window
        std::size_t j = frame;
        std::size_t found = npos;
        for (; j + kWindow <= rec.size(); j += kFrame)
            if ((found = FindInLoop(rec, j, block, blockSize, kWindow)) != npos)
                break;
        if (walk.dropouts++ == 0)
            walk.firstGapAt = walk.followed / kFrame;
        walk.longestGap = std::max(walk.longestGap, (j - frame) / kFrame);
        if (found == npos)
            break;
        // What the stretch was: the block went on from where it stopped after
        // inserted frames (the sink ran dry), or jumped ahead (bytes lost).
        const std::size_t stopped = pos - i % kFrame;
        walk.skippedFrames += ((found + blockSize - stopped) % blockSize) / kFrame;
        i = j;
        pos = found;
    }
    return walk;
}

void FillPattern(unsigned char* block, std::size_t size, unsigned seed) {
    unsigned x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // 1 to 254 but the silence, 0x80, which a walk takes for a gap.
        const unsigned v = 1 + (x >> 16) % 253;
        block[i] = static_cast<unsigned char>(v >= 0x80 ? v + 1 : v);
    }
}

void FillPattern(std::int16_t* block, std::size_t size, unsigned seed) {
    unsigned x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        // The top 16 bits, any word but the silence, 0.
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(x >> 16));
        block[i] = v != 0 ? v : std::int16_t{1};
    }
}

template std::size_t FirstSound(const std::vector<unsigned char>&);
template std::size_t FirstSound(const std::vector<std::int16_t>&);
template std::size_t FindInLoop(const std::vector<unsigned char>&, std::size_t,
                                const unsigned char*, std::size_t, std::size_t);
template std::size_t FindInLoop(const std::vector<std::int16_t>&, std::size_t, const std::int16_t*,
                                std::size_t, std::size_t);
template LoopWalk WalkLoop(const std::vector<unsigned char>&, const unsigned char*, std::size_t);
template LoopWalk WalkLoop(const std::vector<std::int16_t>&, const std::int16_t*, std::size_t);

} // namespace pellitra::test
