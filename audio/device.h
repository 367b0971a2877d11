#pragma once

#include "platform/waveout.h"

#include <string>

// The one output device and its looping block, as process-wide state.
extern HWAVEOUT ghwo;
extern WAVEFORMATEX* pwfx;
extern WAVEHDR pwh;
extern MMRESULT mmres;
extern UINT uDeviceID;
extern DWORD_PTR dwCallback;
extern DWORD_PTR dwCallbackInstance;
extern DWORD fdwOpen;

// Each returns "0" on success or a fixed message.
std::string PrepareDevice();
std::string GenFreq();
std::string StopGen();
std::string CloseDevice();

// The last status text, kept by the main window.
extern std::string ErrTxt;
