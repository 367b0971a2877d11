#pragma once

#include "platform/fade.h"
#include "waveout/figures.h"
#include "waveout/tried.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Waveform output with the calling conventions the device functions were
// written against, played through PipeWire's own stream where PipeWire is the
// server and through the PulseAudio protocol elsewhere.

using MMRESULT = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using DWORD_PTR = std::uintptr_t;
using HWAVEOUT = struct WaveOutDevice*;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;

inline constexpr UINT WAVE_MAPPER = static_cast<UINT>(-1);
inline constexpr DWORD CALLBACK_NULL = 0;
inline constexpr std::uint16_t WAVE_FORMAT_PCM = 1;

inline constexpr DWORD WHDR_DONE = 0x01;
inline constexpr DWORD WHDR_PREPARED = 0x02;
inline constexpr DWORD WHDR_BEGINLOOP = 0x04;
inline constexpr DWORD WHDR_ENDLOOP = 0x08;
inline constexpr DWORD WHDR_INQUEUE = 0x10;

#pragma pack(push, 1)
struct WAVEFORMATEX {
    std::uint16_t wFormatTag;
    std::uint16_t nChannels;
    std::uint32_t nSamplesPerSec;
    std::uint32_t nAvgBytesPerSec;
    std::uint16_t nBlockAlign;
    std::uint16_t wBitsPerSample;
    std::uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct WAVEHDR {
    char* lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
static_assert(sizeof(WAVEHDR) == 48);

// Not part of the classic interface: a PCM record that carries the ramp, in
// milliseconds, over which a start fades in, a reset fades out and a rewrite
// glides, 0 to pellitra::kMaxFadeMs (more is WAVERR_BADFORMAT); 0 plays the
// block's bytes from the first sample, changes at one sample and cuts at a
// reset. It is given to waveOutOpen as the classic record is, by a pointer
// to its `format`, whose cbSize is kWaveOutFadeBytes: the bytes after the
// classic record. A classic record of any other cbSize fades over
// pellitra::kDefaultFadeMs.
#pragma pack(push, 1)
struct WaveOutFormat {
    WAVEFORMATEX format;
    DWORD fadeMs;
};
#pragma pack(pop)
inline constexpr std::uint16_t kWaveOutFadeBytes = sizeof(WaveOutFormat) - sizeof(WAVEFORMATEX);
static_assert(kWaveOutFadeBytes == sizeof(DWORD));

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutClose(HWAVEOUT hwo);

// Not part of the classic interface: figures for tests and benchmarks, the
// engine's own (waveout/figures.h) and what the device was opened as. What
// the engine does not know stays as the caller gave it.
struct WaveOutStats : pellitra::waveout::Figures {
    const char* engine = ""; // "pipewire" or "pulseaudio"
    WAVEFORMATEX format{};   // the classic record it was opened with
};
MMRESULT waveOutGetStats(HWAVEOUT hwo, WaveOutStats* stats);

// Not part of the classic interface: where the last open or reopen of any
// device looked for a sound server (waveout/tried.h).
WaveOutTried waveOutLastTried();

// Not part of the classic interface: where a sound server refused the last
// open, connect or start that failed, its own words on one line (PipeWire's
// error with its id, sequence and result; PulseAudio's error), once: empty
// once taken, and where the server said nothing, as when none was there.
std::string waveOutTakeRefusal();

// Not part of the classic interface: true while a header is written and
// the server went away or failed its stream meanwhile, as the engine's own
// thread noticed; cheap and never waits on a server, so the program may poll
// it. False for a handle that is not open.
bool waveOutServerLost(HWAVEOUT hwo);

// Number of devices currently open, so tests can see that nothing is left behind.
int waveOutOpenCount();

// Not part of the classic interface: the program rewrote bytes in
// [data, data + bytes). An engine that feeds the server ahead writes what it
// holds of them again, so the change is heard at once. PrepareDevice
// installs it as the block's hook (synth/buffer.h).
void waveOutBlockRewritten(const void* data, std::size_t bytes);
