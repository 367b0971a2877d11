#pragma once

#include "waveout/engine.h"
#include "waveout/tried.h"

#include <memory>
#include <string>

// The engine choice: which engine plays, and where it looked.
namespace pellitra::waveout {

// The engine for the server the desktop has now, chosen afresh at each call;
// null with rc saying why when none opens.
std::unique_ptr<Engine> OpenEngine(const Format& format, ConnectResult& rc);
// Where the last call of OpenEngine, from any thread, looked.
WaveOutTried LastTried();
// The server's own words where it refused the last open, connect or start
// that failed, kept until taken: OpenEngine keeps its own (none where it
// opened one), and the calls keep an engine's refusal when a start fails.
void KeepRefusal(std::string words);
std::string TakeRefusal();

} // namespace pellitra::waveout
