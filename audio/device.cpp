#include "audio/device.h"

#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "synth/format.h"

#include <cstdint>
#include <memory>

HWAVEOUT ghwo = nullptr;
WAVEHDR pwh{};
MMRESULT mmres = 0;
std::string ErrTxt;

namespace {

// The open call's arguments: the format record, with the fade it carries,
// lives only around the call.
WAVEFORMATEX* pwfx = nullptr;
UINT uDeviceID = WAVE_MAPPER;
DWORD_PTR dwCallback = 0;
DWORD_PTR dwCallbackInstance = 0;
DWORD fdwOpen = 0;

constexpr UINT kHeaderSize = sizeof(WAVEHDR);
const std::string kOk = "0";

// What the device is opened in, and the block it plays.
struct SampleSize {
    std::uint16_t bits;
    std::uint16_t frameBytes;
    std::uint32_t bytesPerSecond;
    DWORD blockBytes;
};
constexpr SampleSize kSize8{pellitra::kBitsPerSample, pellitra::kFrameSize,
                            pellitra::kBytesPerSecond, pellitra::kBufferSize};
constexpr SampleSize kSize16{pellitra::kBitsPerSample16, pellitra::kFrameSize16,
                             pellitra::kBytesPerSecond16, pellitra::kBufferSize16};

} // namespace

std::string PrepareDevice(const DeviceSettings& settings) {
    const bool bits16 = settings.bits == pellitra::kBitsPerSample16;
    const SampleSize& size = bits16 ? kSize16 : kSize8;
    auto format = std::make_unique<WaveOutFormat>();
    format->format.wFormatTag = WAVE_FORMAT_PCM;
    format->format.nChannels = pellitra::kChannels;
    format->format.nSamplesPerSec = pellitra::kSampleRate;
    format->format.nAvgBytesPerSec = size.bytesPerSecond;
    format->format.nBlockAlign = size.frameBytes;
    format->format.wBitsPerSample = size.bits;
    format->format.cbSize = kWaveOutFadeBytes;
    format->fadeMs = settings.fadeMs;
    pwfx = &format->format;
    mmres = waveOutOpen(&ghwo, uDeviceID, pwfx, dwCallback, dwCallbackInstance, fdwOpen);
    format.reset();
    pwfx = nullptr;
    if (mmres != 0)
        return kCantOpenDevice;

    // The device plays the 16-bit block; the window shows buf.
    if (bits16)
        buf16 = pellitra::TryAllocate<std::int16_t>(pellitra::kBlockSamples);
    buf = pellitra::TryAllocate(pellitra::kBufferSize);
    // A device that feeds the server ahead writes a rewritten block again.
    pellitra::SetBlockRewritten(waveOutBlockRewritten);
    if (!buf || (bits16 && !buf16)) {
        CloseDevice();
        return "Can't allocate memory.";
    }

    pwh = WAVEHDR{};
    pwh.lpData = bits16 ? reinterpret_cast<char*>(buf16.get()) : reinterpret_cast<char*>(buf.get());
    pwh.dwBufferLength = size.blockBytes;
    pwh.dwFlags = WHDR_BEGINLOOP;
    pwh.dwLoops = 1;
    mmres = waveOutPrepareHeader(ghwo, &pwh, kHeaderSize);
    pwh.dwFlags = WHDR_PREPARED | WHDR_BEGINLOOP | WHDR_ENDLOOP;
    pwh.dwLoops = 0xFFFFFFFF;
    if (mmres != 0) {
        CloseDevice();
        return "Device prepare error.";
    }
    return kOk;
}

std::string GenFreq() {
    mmres = waveOutReset(ghwo);
    if (mmres != 0)
        return "Can't reset device.";
    mmres = waveOutWrite(ghwo, &pwh, kHeaderSize);
    if (mmres != 0)
        return "Can't write  data to device.";
    return kOk;
}

bool DeviceLost() {
    return waveOutServerLost(ghwo);
}

std::string StopGen() {
    mmres = waveOutReset(ghwo);
    return mmres != 0 ? "Can't stop device." : kOk;
}

std::string CloseDevice() {
    mmres = waveOutReset(ghwo);
    if (mmres == 0)
        mmres = waveOutClose(ghwo);
    // Only after the device calls: the device must never read released memory.
    buf.reset();
    buf16.reset();
    return mmres != 0 ? "Can't close device." : kOk;
}
