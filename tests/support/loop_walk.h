#pragma once

#include <cstddef>
#include <vector>

namespace pellitra::test {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

// Index of the first frame that is not silence, or npos.
std::size_t FirstSound(const std::vector<unsigned char>& rec);

// Where in the block the recording starts, if from `from` on it follows the
// block byte for byte, wrapping at its end; npos when it matches nowhere.
std::size_t FindInLoop(const std::vector<unsigned char>& rec, std::size_t from,
                       const unsigned char* block, std::size_t blockSize, std::size_t length);

// What a recording of a looping block shows, walked byte by byte.
struct LoopWalk {
    std::size_t start;             // where in the block the first sound is; npos if nowhere
    std::size_t followed = 0;      // bytes that came in the block's order
    int dropouts = 0;              // stretches the player did not write, in order
    std::size_t longestGap = 0;    // frames in the longest of them
    std::size_t firstGapAt = 0;    // frames of sound before the first of them
    std::size_t skippedFrames = 0; // frames of the block that they left out
    int changedBytes = 0;          // lone bytes that differ, with the order kept
};
LoopWalk WalkLoop(const std::vector<unsigned char>& rec, const unsigned char* block,
                  std::size_t blockSize);

// A pattern that occurs once in a block of up to a few seconds, so a
// recording can be placed in it; no byte is silence.
void FillPattern(unsigned char* block, std::size_t size, unsigned seed);

} // namespace pellitra::test
