#pragma once
// What a block is: the device is opened in this format, the fill writes it,
// the trace reads it. A block of another kind starts here; the code that
// truly depends on one byte a sample says so with a static_assert.

#include <cstddef>

namespace pellitra {

inline constexpr int kSampleRate = 44100; // frames a second
inline constexpr int kChannels = 2;
inline constexpr int kBytesPerSample = 1; // unsigned 8-bit
inline constexpr int kBitsPerSample = 8 * kBytesPerSample;
inline constexpr int kFrameSize = kChannels * kBytesPerSample; // bytes
inline constexpr int kBytesPerSecond = kSampleRate * kFrameSize;
inline constexpr int kBlockSeconds = 1;

// The block's length in bytes and in frames.
inline constexpr std::size_t kBufferSize = std::size_t{kBytesPerSecond} * kBlockSeconds;
inline constexpr std::size_t kBlockFrames = kBufferSize / kFrameSize;

// The middle of the unsigned range: what the device plays when it has no block.
inline constexpr unsigned char kSilence = 0x80;
// A computed level becomes a sample by its low bits, as the x86 conversion wraps.
inline constexpr int kSampleMask = (1 << kBitsPerSample) - 1;

// The even bytes are the left channel, the odd bytes the right: the value is
// the channel's sample in a frame. The R-named controls drive the left
// channel (docs/ARCHITECTURE.md, "Left and right").
enum class Channel { Left = 0, Right = 1 };

// Where one channel's sample of a frame sits in the block.
constexpr std::size_t SampleIndex(std::size_t frame, Channel channel) {
    return frame * kFrameSize + static_cast<std::size_t>(channel) * kBytesPerSample;
}

} // namespace pellitra
