#pragma once
// What a block is: the device is opened in this format, the fill writes it,
// the trace reads it. A block of another kind starts here; the code that
// truly depends on one byte a sample says so with a static_assert.

#include <cstddef>
#include <cstdint>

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

// The 16-bit block, beside the 8-bit one for a device opened at 16 bits:
// the same frames and sample indexes, a signed little-endian word a sample
// (the host's int16), silence 0, the same formula scaled by kScale16 and not
// centred. Its sample i is the 8-bit block's byte i.
inline constexpr int kBytesPerSample16 = 2;
inline constexpr int kBitsPerSample16 = 8 * kBytesPerSample16;
inline constexpr int kFrameSize16 = kChannels * kBytesPerSample16; // bytes
inline constexpr int kBytesPerSecond16 = kSampleRate * kFrameSize16;
inline constexpr std::size_t kBufferSize16 = std::size_t{kBytesPerSecond16} * kBlockSeconds;
inline constexpr std::size_t kBlockSamples = kBlockFrames * kChannels; // in either block
inline constexpr double kScale16 = 256.0;
inline constexpr std::int16_t kSilence16 = 0;

// The even bytes are the left channel, the odd bytes the right: the value is
// the channel's sample in a frame. The R-named controls drive the left
// channel (docs/ARCHITECTURE.md, "Left and right").
enum class Channel { Left = 0, Right = 1 };

// Where one channel's sample of a frame sits in the block.
constexpr std::size_t SampleIndex(std::size_t frame, Channel channel) {
    return frame * kFrameSize + static_cast<std::size_t>(channel) * kBytesPerSample;
}

} // namespace pellitra
