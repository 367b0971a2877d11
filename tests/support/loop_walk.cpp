#include "tests/support/loop_walk.h"

#include "synth/format.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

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
std::size_t ByteZero(const std::vector<T>& rec, const T* block, std::size_t blockSize,
                     std::size_t rampSamples) {
    const std::size_t first = FirstSound(rec);
    if (first == npos)
        return npos;
    // The first frames of a ramp round to silence, so sample 0 lies up to
    // the ramp before the first sound; past the ramp the block is exact.
    const std::size_t probe = first + rampSamples;
    const std::size_t at =
        FindInLoop(rec, probe, block, blockSize, std::min<std::size_t>(4410, blockSize));
    if (at == npos || at > probe || probe - at > first || first - (probe - at) > rampSamples)
        return npos;
    return probe - at;
}

template <class T> bool FrameBetween(const T* frame, const T* a, const T* b) {
    for (std::size_t k = 0; k < kFrame; ++k) {
        const int v = frame[k];
        if (v + 1 < std::min<int>(a[k], b[k]) || v > std::max<int>(a[k], b[k]) + 1)
            return false;
    }
    return true;
}

template <class T>
LoopWalk WalkLoop(const std::vector<T>& rec, const T* block, std::size_t blockSize,
                  std::size_t rampSamples) {
    // Long enough to place a position in a random block of a few seconds.
    constexpr std::size_t kWindow = 64;
    // A lone changed sample has the order go on right after it.
    constexpr std::size_t kAfter = 16;
    LoopWalk walk{npos};
    std::size_t i = FirstSound(rec);
    if (i == npos || i + kWindow > rec.size())
        return walk;
    std::size_t pos = npos;
    if (const std::size_t zero = ByteZero(rec, block, blockSize, rampSamples);
        rampSamples != 0 && zero != npos) {
        const T silence[kFrame] = {kSilenceOf<T>, kSilenceOf<T>};
        for (std::size_t k = 0; k < rampSamples; k += kFrame)
            walk.changedBytes += !FrameBetween(&rec[zero + k], silence, block + k);
        walk.followed = rampSamples;
        i = zero + rampSamples;
        pos = rampSamples;
        walk.start = 0;
    } else {
        pos = FindInLoop(rec, i, block, blockSize, kWindow);
        walk.start = pos;
    }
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

namespace {

// Whether the frames from `at` on are the raised cosine over rampSamples
// from one version to the next, each sample within one of it for rounding;
// a ramp the recording ends inside fits as far as it goes. `zero` places
// the frames in the block.
template <class T>
bool GlideFits(const std::vector<T>& rec, std::size_t at, std::size_t zero, const T* from,
               const T* to, std::size_t size, std::size_t rampSamples) {
    const std::size_t frames = rampSamples / kFrame;
    if (frames == 0) // no ramp: the next version from its first frame
        return at + kFrame <= rec.size() &&
               std::equal(&rec[at], &rec[at] + kFrame, to + (at - zero) % size);
    for (std::size_t k = 0; k < frames && at + (k + 1) * kFrame <= rec.size(); ++k) {
        const std::size_t i = at + k * kFrame;
        const std::size_t pos = (i - zero) % size;
        const double g = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(k) / frames);
        for (std::size_t c = 0; c < kFrame; ++c) {
            const double want =
                from[pos + c] + (static_cast<double>(to[pos + c]) - from[pos + c]) * g;
            if (std::abs(rec[i + c] - std::lround(want)) > 1)
                return false;
        }
    }
    return true;
}

} // namespace

template <class T>
VersionWalk WalkVersions(const std::vector<T>& rec, const std::vector<std::vector<T>>& versions,
                         std::size_t rampSamples) {
    // A glide's first frames round to the version it leaves: it began up to
    // this many frames before the first frame that differs.
    constexpr std::size_t kRoundedFrames = 64;
    VersionWalk walk;
    const std::size_t size = versions.front().size();
    walk.zero = ByteZero(rec, versions.front().data(), size, rampSamples);
    if (walk.zero == npos)
        return walk;
    // The start is a ramp from silence, as a change is a glide from the
    // version before it.
    const std::vector<T> silence(size, kSilenceOf<T>);
    if (!GlideFits(rec, walk.zero, walk.zero, silence.data(), versions.front().data(), size,
                   rampSamples)) {
        walk.badFrame = 0;
        return walk;
    }
    std::size_t version = 0;
    std::size_t settled = walk.zero + rampSamples; // where the last ramp ended
    for (std::size_t i = walk.zero; i + kFrame <= rec.size(); i += kFrame, ++walk.frames) {
        const std::size_t at = (i - walk.zero) % size;
        const T* now = versions[version].data() + at;
        if (i < settled || std::equal(now, now + kFrame, &rec[i]))
            continue;
        // The first frame that leaves the version: the glide to the next
        // must be there whole, from where it began.
        bool glided = false;
        if (version + 1 < versions.size()) {
            const T* from = versions[version].data();
            const T* to = versions[version + 1].data();
            const std::size_t earliest =
                std::max(settled, i - std::min(i, kRoundedFrames * kFrame));
            for (std::size_t s = i + kFrame; s-- > earliest && !glided;) {
                if ((s - walk.zero) % kFrame != 0)
                    continue;
                if (GlideFits(rec, s, walk.zero, from, to, size, rampSamples)) {
                    glided = true;
                    settled = s + rampSamples;
                }
            }
        }
        if (!glided) {
            walk.badFrame = walk.frames;
            return walk;
        }
        ++version;
        ++walk.heard;
    }
    return walk;
}

namespace {

template <class T> int BendAt(const std::vector<T>& rec, std::size_t i) {
    return std::abs(int{rec[i]} - 2 * int{rec[i - kFrame]} + int{rec[i - 2 * kFrame]});
}

} // namespace

template <class T> int LargestBend(const std::vector<T>& rec) {
    int largest = 0;
    for (std::size_t i = 2 * kFrame; i < rec.size(); ++i)
        largest = std::max(largest, BendAt(rec, i));
    return largest;
}

template <class T> std::size_t BentPlaces(const std::vector<T>& rec, int limit, int apartMs) {
    const std::size_t apart = kFrame * 441 * static_cast<std::size_t>(apartMs) / 10;
    std::size_t places = 0;
    std::size_t last = 0;
    for (std::size_t i = 2 * kFrame; i < rec.size(); ++i) {
        if (BendAt(rec, i) <= limit)
            continue;
        if (places == 0 || i - last > apart)
            ++places;
        last = i;
    }
    return places;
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
template std::size_t ByteZero(const std::vector<unsigned char>&, const unsigned char*, std::size_t,
                              std::size_t);
template std::size_t ByteZero(const std::vector<std::int16_t>&, const std::int16_t*, std::size_t,
                              std::size_t);
template bool FrameBetween(const unsigned char*, const unsigned char*, const unsigned char*);
template bool FrameBetween(const std::int16_t*, const std::int16_t*, const std::int16_t*);
template LoopWalk WalkLoop(const std::vector<unsigned char>&, const unsigned char*, std::size_t,
                           std::size_t);
template LoopWalk WalkLoop(const std::vector<std::int16_t>&, const std::int16_t*, std::size_t,
                           std::size_t);
template int LargestBend(const std::vector<unsigned char>&);
template int LargestBend(const std::vector<std::int16_t>&);
template std::size_t BentPlaces(const std::vector<unsigned char>&, int, int);
template std::size_t BentPlaces(const std::vector<std::int16_t>&, int, int);
template VersionWalk WalkVersions(const std::vector<unsigned char>&,
                                  const std::vector<std::vector<unsigned char>>&, std::size_t);
template VersionWalk WalkVersions(const std::vector<std::int16_t>&,
                                  const std::vector<std::vector<std::int16_t>>&, std::size_t);

} // namespace pellitra::test
