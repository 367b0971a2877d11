#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A recording and a block are walked sample by sample: a sample is a byte of
// the 8-bit block (unsigned char) or a word of the 16-bit one (std::int16_t),
// and every index and length counts samples, two to a frame.
namespace pellitra::test {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// The silence of each kind of sample.
template <class T> inline constexpr T kSilenceOf = T{0};
template <> inline constexpr unsigned char kSilenceOf<unsigned char> = 0x80;

// Index of the first frame that is not silence, or npos.
template <class T> std::size_t FirstSound(const std::vector<T>& rec);

// Where in the block the recording starts, if from `from` on it follows the
// block sample for sample, wrapping at its end; npos when it matches nowhere.
template <class T>
std::size_t FindInLoop(const std::vector<T>& rec, std::size_t from, const T* block,
                       std::size_t blockSize, std::size_t length);

// Where sample 0 of a start sits in a recording that holds the start, with
// a ramp of rampSamples up from silence before the block's own samples;
// npos when it holds none.
template <class T>
std::size_t ByteZero(const std::vector<T>& rec, const T* block, std::size_t blockSize,
                     std::size_t rampSamples);

// Whether each sample of a frame lies between the two frames' samples, give
// or take one for rounding: what a ramp or a glide from one to the other gives.
template <class T> bool FrameBetween(const T* frame, const T* a, const T* b);

// What a recording of a looping block shows, walked sample by sample.
struct LoopWalk {
    std::size_t start;             // where in the block the first sound is; npos if nowhere
    std::size_t followed = 0;      // samples that came in the block's order
    int dropouts = 0;              // stretches the player did not write, in order
    std::size_t longestGap = 0;    // frames in the longest of them
    std::size_t firstGapAt = 0;    // frames of sound before the first of them
    std::size_t skippedFrames = 0; // frames of the block that they left out
    int changedBytes = 0;          // lone samples that differ, with the order kept
};
// With rampSamples, a recording that holds the start: the ramp up from
// silence is walked as such, and the block's own samples from its end on.
template <class T>
LoopWalk WalkLoop(const std::vector<T>& rec, const T* block, std::size_t blockSize,
                  std::size_t rampSamples = 0);

// What a recording from a start shows of a looping block that was rewritten
// in versions while it played: every frame is the next one of the block, in
// the version heard; the start is the raised cosine over rampSamples up
// from silence, and each change the raised cosine from the version before
// to its own, whole, and exact after it. A glide skipped or cut short, or
// changes closer than a glide, are a bad frame.
struct VersionWalk {
    std::size_t zero = npos;     // where sample 0 of the start is in the recording
    std::size_t heard = 0;       // changes heard, in turn
    std::size_t frames = 0;      // frames walked in loop order, from sample 0
    std::size_t badFrame = npos; // the first, from sample 0, that fits no version in turn
};
template <class T>
VersionWalk WalkVersions(const std::vector<T>& rec, const std::vector<std::vector<T>>& versions,
                         std::size_t rampSamples);

// The second difference of each channel's samples: a tone's is at most its
// level times (2 pi f / rate) squared, a glide's raised cosine adds little
// to it, and a glide cut short adds a step of the tone's own size. The
// largest, and the places where it passes `limit`, those less than
// `apartMs` apart counted once.
template <class T> int LargestBend(const std::vector<T>& rec);
template <class T> std::size_t BentPlaces(const std::vector<T>& rec, int limit, int apartMs = 50);

// A pattern that occurs once in a block of up to a few seconds, so a
// recording can be placed in it; no sample is silence.
void FillPattern(unsigned char* block, std::size_t size, unsigned seed);
void FillPattern(std::int16_t* block, std::size_t size, unsigned seed);

} // namespace pellitra::test
