#pragma once

#include "synth/format.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace pellitra {

// How a fill computes its samples. Design: pi as 3.1416, each sample at its
// own index of the interleaved block (so the right channel half a frame
// after the left), cut toward zero. Precise (--precise): pi itself, both
// channels at their frame's instant, rounded to the nearest step; a
// whole-hertz tone then holds whole cycles and loops without a seam.
enum class Formula { Design, Precise };

// Rewrites every byte of one channel of buf, and every sample of that
// channel of buf16 where it exists; the other channel is untouched.
void FillChannel(Channel channel, double frequency, double phase, int amplitude,
                 Formula formula = Formula::Design);

// The same on blocks of our own: every byte of one channel of block, and
// every sample of it in block16 unless that is empty; it then holds as many
// samples as block holds bytes.
void FillChannel(std::span<unsigned char> block, Channel channel, double frequency, double phase,
                 int amplitude, std::span<std::int16_t> block16 = {},
                 Formula formula = Formula::Design);

// Ways of computing a fill, all to the same bytes. FillChannel takes the
// fastest the processor has; tests and benchmarks run each one by name.
enum class FillPath { Scalar, Avx2, Avx512 };

// The paths this processor runs, slowest first; Scalar always.
std::span<const FillPath> SupportedFillPaths();
const char* FillPathName(FillPath path);

// FillChannel by the given path, which must be one of SupportedFillPaths().
void FillChannel(FillPath path, std::span<unsigned char> block, Channel channel, double frequency,
                 double phase, int amplitude, std::span<std::int16_t> block16 = {},
                 Formula formula = Formula::Design);

// Told by FillChannel, after it rewrote the blocks, which one a device plays
// (buf16 where it exists, else buf) and its length in bytes, so that a device
// playing it takes a new copy of it; the device functions install it. None
// by default.
using BlockRewritten = void (*)(const void* data, std::size_t bytes);
void SetBlockRewritten(BlockRewritten hook);

} // namespace pellitra

// The sample buffer. PrepareDevice creates it and CloseDevice frees it, after
// the device is closed (audio/device.cpp). FillChannel writes it and the trace
// reads it, on the interface thread. At 8 bits it is the block the device
// plays: the engines copy it on the interface thread, at a start and at each
// rewrite the hook tells, and their own threads read only those copies.
extern std::unique_ptr<unsigned char[]> buf;
// The 16-bit block, kBlockSamples samples, for a device opened at 16 bits:
// made and freed with buf, filled beside it, and then the block the device
// plays and copies, as buf is above. buf stays the one the trace shows.
extern std::unique_ptr<std::int16_t[]> buf16;
