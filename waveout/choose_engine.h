#pragma once

#include "waveout/engine.h"
#include "waveout/tried.h"

#include <memory>

// The engine choice: which engine plays, and where it looked.
namespace pellitra::waveout {

// The engine for the server the desktop has now, chosen afresh at each call;
// null with rc saying why when none opens.
std::unique_ptr<Engine> OpenEngine(const Format& format, ConnectResult& rc);
// Where the last call of OpenEngine, from any thread, looked.
WaveOutTried LastTried();

} // namespace pellitra::waveout
