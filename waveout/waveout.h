#pragma once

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

MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                     DWORD_PTR dwInstance, DWORD fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutClose(HWAVEOUT hwo);

// Not part of the classic interface: figures for tests and benchmarks.
struct WaveOutStats {
    const char* engine = ""; // "pipewire" or "pulseaudio"
    WAVEFORMATEX format{};   // the record the device was opened with
    // Times the sink went without our sound while we played. PipeWire: graph
    // cycles our node missed (its clock moved by more than one cycle between
    // two of our calls); it calls us only with a buffer to fill. PulseAudio:
    // the underflows the server reported.
    std::uint64_t underflows = 0;
    // PipeWire only (PulseAudio leaves it as given): the missed cycles.
    std::uint64_t missedCycles = 0;
    // PulseAudio only (PipeWire leaves it as given): changes that reached
    // the server after the sink had played where their glide began, so
    // that it was heard cut.
    std::uint64_t lateChanges = 0;
    // Held ahead of the sink: PulseAudio what the server holds of the stream
    // (written but not yet read by the sink); PipeWire one quantum and what
    // the resampler holds.
    std::uint64_t aheadUsec = 0;
    // The sink's own latency, from what it took to the ear: PulseAudio the
    // sink's as the server reports it; PipeWire the graph's delay to the device.
    std::uint64_t sinkUsec = 0;
    std::uint32_t tlengthBytes = 0; // PulseAudio the buffer asked for; PipeWire one quantum
    // PipeWire only (PulseAudio leaves it as given): when the graph's last
    // cycle that called us began, in CLOCK_MONOTONIC nanoseconds; a change
    // is taken at the first cycle after it is written.
    std::int64_t cycleNs = 0;
};
MMRESULT waveOutGetStats(HWAVEOUT hwo, WaveOutStats* stats);
// Not part of the classic interface: the ramp, in milliseconds, over which a
// start fades in and a reset fades out, for every device from now on; 0
// plays the block's bytes from the first sample and cuts at a reset.
inline constexpr unsigned kDefaultFadeMs = 10;
inline constexpr unsigned kMaxFadeMs = 50;
void waveOutSetFade(unsigned ms);
unsigned waveOutFade();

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
