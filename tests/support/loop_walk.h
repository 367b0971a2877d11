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
template <class T>
LoopWalk WalkLoop(const std::vector<T>& rec, const T* block, std::size_t blockSize);

// A pattern that occurs once in a block of up to a few seconds, so a
// recording can be placed in it; no sample is silence.
void FillPattern(unsigned char* block, std::size_t size, unsigned seed);
void FillPattern(std::int16_t* block, std::size_t size, unsigned seed);

} // namespace pellitra::test
