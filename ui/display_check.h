#pragma once

#include <QString>

#include <optional>
#include <string>

namespace pellitra {

// The first line of what is wrong with the display, or nothing: Qt aborts
// when it cannot open one, so we look first and say which. platform and
// display are the -platform and -display options, empty when not given.
std::optional<std::string> DisplayProblem(const QString& platform, const QString& display);

} // namespace pellitra
