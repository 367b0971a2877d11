#pragma once

#include "waveout/waveout.h"

#include <string>

namespace pellitra {

// The line for the terminal when the device did not open: where the wave-out
// layer looked for a sound server, as it says, and what came of it.
std::string NoSoundServerLine(const WaveOutTried& tried);
// The same for the last open in this process.
std::string NoSoundServerLine();
// Where a device call just failed because the sound server refused it: the
// server's own words, for a line of their own on the terminal; empty where
// it said nothing.
std::string RefusalLine();

} // namespace pellitra
