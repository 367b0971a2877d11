#pragma once

// The ramp, in milliseconds, over which the output device fades a start in,
// a stop out, and glides into a change: the default and the longest. The
// command line offers them and the wave-out open takes them, so they sit
// here, below both; 0 is the bare device.
namespace pellitra {

inline constexpr unsigned kDefaultFadeMs = 10;
inline constexpr unsigned kMaxFadeMs = 50;

} // namespace pellitra
