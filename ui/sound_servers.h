#pragma once

#include <functional>
#include <string>

namespace pellitra {

// A variable of the environment, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// The line for the terminal when no sound server answered: where the
// PulseAudio and PipeWire client libraries look by default, given the
// environment env reads.
std::string NoSoundServerLine(const EnvLookup& env);
// The same in this process's environment.
std::string NoSoundServerLine();

} // namespace pellitra
