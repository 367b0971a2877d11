#pragma once

#include "platform/fade.h"
#include "synth/format.h"
#include "waveout/waveout.h"

#include <string>

// The one output device and its looping block, set and read on the interface
// thread only. The wave-out layer copies the header's block (buf, or buf16 at
// 16 bits) there too, at a start and at each rewrite; its threads (PulseAudio's
// main loop, PipeWire's data thread) read those copies and the header's flags.

// Opened by PrepareDevice, closed by CloseDevice; the handle stays set after
// the close, and the wave-out layer refuses it from then on.
extern HWAVEOUT ghwo;
// The looping header over the block the device plays (buf, or buf16 at 16
// bits): filled by PrepareDevice, written on each start.
extern WAVEHDR pwh;
// The code of the last wave-out call, kept and never shown.
extern MMRESULT mmres;

// What PrepareDevice says when the device does not open: no sound server.
inline constexpr const char* kCantOpenDevice = "Can't open device.";

// How PrepareDevice opens the device, read once from the command line and
// handed down: the ramp of --fade in milliseconds, 0 to kMaxFadeMs, that
// the open record carries to the wave-out layer; the sample size of --bits,
// 8 or 16 (any other is 8). At 16 it makes the 16-bit block buf16 beside
// buf, and the header describes buf16.
struct DeviceSettings {
    unsigned fadeMs = pellitra::kDefaultFadeMs;
    int bits = pellitra::kBitsPerSample;
};

// True while playing once the sound server went away (killed, restarted):
// nothing plays any more. Never waits on the server; the window polls it.
bool DeviceLost();

// Each returns "0" on success or a fixed message.
std::string PrepareDevice(const DeviceSettings& settings);
std::string GenFreq();
std::string StopGen();
std::string CloseDevice();

// The last status text: the main window keeps it here and shows it.
extern std::string ErrTxt;
