#pragma once
// The ends of int, where the conversions to whole numbers saturate.

#include <limits>

namespace pellitra::test {

inline constexpr int kIntMax = std::numeric_limits<int>::max();
inline constexpr int kIntMin = std::numeric_limits<int>::min();

} // namespace pellitra::test
