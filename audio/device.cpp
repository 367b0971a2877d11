#include "audio/device.h"

#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "synth/format.h"

#include <memory>

HWAVEOUT ghwo = nullptr;
WAVEHDR pwh{};
MMRESULT mmres = 0;
std::string ErrTxt;

namespace {

// The open call's arguments: the format record lives only around the call.
WAVEFORMATEX* pwfx = nullptr;
UINT uDeviceID = WAVE_MAPPER;
DWORD_PTR dwCallback = 0;
DWORD_PTR dwCallbackInstance = 0;
DWORD fdwOpen = 0;

constexpr UINT kHeaderSize = sizeof(WAVEHDR);
const std::string kOk = "0";

} // namespace

std::string PrepareDevice() {
    auto format = std::make_unique<WAVEFORMATEX>();
    format->wFormatTag = WAVE_FORMAT_PCM;
    format->nChannels = pellitra::kChannels;
    format->nSamplesPerSec = pellitra::kSampleRate;
    format->nAvgBytesPerSec = pellitra::kBytesPerSecond;
    format->nBlockAlign = pellitra::kFrameSize;
    format->wBitsPerSample = pellitra::kBitsPerSample;
    format->cbSize = 0;
    pwfx = format.get();
    mmres = waveOutOpen(&ghwo, uDeviceID, pwfx, dwCallback, dwCallbackInstance, fdwOpen);
    format.reset();
    pwfx = nullptr;
    if (mmres != 0)
        return kCantOpenDevice;

    buf = pellitra::TryAllocate(pellitra::kBufferSize);
    // A device that feeds the server ahead writes a rewritten block again.
    pellitra::SetBlockRewritten(waveOutBlockRewritten);
    if (!buf) {
        CloseDevice();
        return "Can't allocate memory.";
    }

    pwh = WAVEHDR{};
    pwh.lpData = reinterpret_cast<char*>(buf.get());
    pwh.dwBufferLength = pellitra::kBufferSize;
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
    return mmres != 0 ? "Can't close device." : kOk;
}
