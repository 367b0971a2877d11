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

// Where byte 0 of a start sits in a recording that holds the start, with a
// ramp of rampBytes up from silence before the block's own bytes; npos when
// it holds none.
std::size_t ByteZero(const std::vector<unsigned char>& rec, const unsigned char* block,
                     std::size_t blockSize, std::size_t rampBytes);

// Whether each byte of a frame lies between the two frames' bytes, give or
// take one for rounding: what a ramp or a glide from one to the other gives.
bool FrameBetween(const unsigned char* frame, const unsigned char* a, const unsigned char* b);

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
// With rampBytes, a recording that holds the start: the ramp up from silence
// is walked as such, and the block's own bytes from its end on.
LoopWalk WalkLoop(const std::vector<unsigned char>& rec, const unsigned char* block,
                  std::size_t blockSize, std::size_t rampBytes = 0);

// What a recording from a start shows of a looping block that was rewritten
// in versions while it played: every frame is the next one of the block, in
// the version heard; a change glides in over rampBytes from the version
// before (each byte between the two), and is exact after it.
struct VersionWalk {
    std::size_t zero = npos;     // where byte 0 of the start is in the recording
    std::size_t heard = 0;       // changes heard, in turn
    std::size_t frames = 0;      // frames walked in loop order, from byte 0
    std::size_t badFrame = npos; // the first, from byte 0, that fits no version in turn
};
VersionWalk WalkVersions(const std::vector<unsigned char>& rec,
                         const std::vector<std::vector<unsigned char>>& versions,
                         std::size_t rampBytes);

// A pattern that occurs once in a block of up to a few seconds, so a
// recording can be placed in it; no byte is silence.
void FillPattern(unsigned char* block, std::size_t size, unsigned seed);

} // namespace pellitra::test
