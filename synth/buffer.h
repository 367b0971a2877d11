#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace pellitra {

inline constexpr std::size_t kBufferSize = 88200; // one second of 8-bit stereo at 44100
inline constexpr double kSampleRate = 44100.0;

// The even bytes are the left channel, the odd bytes the right.
enum class Channel { Left = 0, Right = 1 };

// Rewrites every byte of one channel of buf; the other channel is untouched.
void FillChannel(Channel channel, double frequency, double phase, int amplitude);

// The same on a block of our own: every byte of one channel of block.
void FillChannel(std::span<unsigned char> block, Channel channel, double frequency, double phase,
                 int amplitude);

// Ways of computing a fill, all to the same bytes. FillChannel takes the
// fastest the processor has; tests and benchmarks run each one by name.
enum class FillPath { Scalar, Avx2, Avx512 };

// The paths this processor runs, slowest first; Scalar always.
std::span<const FillPath> SupportedFillPaths();
const char* FillPathName(FillPath path);

// FillChannel by the given path, which must be one of SupportedFillPaths().
void FillChannel(FillPath path, std::span<unsigned char> block, Channel channel, double frequency,
                 double phase, int amplitude);

} // namespace pellitra

// The sample buffer: the device loops it while the program rewrites it.
// PrepareDevice creates it and CloseDevice frees it, after the device can no
// longer read it (audio/device.cpp). FillChannel writes it and the trace reads
// it on the interface thread; while playing, the wave-out layer's main loop
// thread reads it too, through relaxed atomic loads.
extern std::unique_ptr<unsigned char[]> buf;
