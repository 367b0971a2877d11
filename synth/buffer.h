#pragma once

#include "synth/format.h"

#include <cstddef>
#include <memory>
#include <span>

namespace pellitra {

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

// Told by FillChannel, after it rewrote buf, which bytes it rewrote, so that
// a device playing them can write them again; the device functions install
// it. None by default.
using BlockRewritten = void (*)(const void* data, std::size_t bytes);
void SetBlockRewritten(BlockRewritten hook);

} // namespace pellitra

// The sample buffer: the device loops it while the program rewrites it.
// PrepareDevice creates it and CloseDevice frees it, after the device can no
// longer read it (audio/device.cpp). FillChannel writes it and the trace reads
// it on the interface thread; while playing, the wave-out layer's own thread
// reads it too (PulseAudio's main loop thread, or PipeWire's real-time data
// thread), through relaxed atomic loads.
extern std::unique_ptr<unsigned char[]> buf;
