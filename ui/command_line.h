#pragma once

#include "platform/fade.h"
#include "synth/format.h"
#include "ui/session_options.h"

#include <QString>

#include <optional>

namespace pellitra {

// What the command line asked for, once it has been read.
struct CommandLine {
    std::optional<int> exitCode;      // set when the program should end here
    QString platform;                 // -platform, if given
    QString display;                  // -display, if given
    unsigned fadeMs = kDefaultFadeMs; // --fade, checked to be 0 to kMaxFadeMs
    int bits = kBitsPerSample;        // --bits, checked to be 8 or 16
    SessionOptions session;           // the tones, the start, the steps...
    QString refusal;                  // the line printed when a value is refused
    bool precise = false;             // --precise
};

// Reads the command line before any window exists: --help, --help-all and
// --version are answered and errors named on stderr, with exitCode set;
// Qt's own options are accepted and left for QApplication.
CommandLine ReadCommandLine(int argc, char* argv[]);

} // namespace pellitra
