#pragma once

#include <string>
#include <vector>

// Where the last open or reopen of any device looked for a sound server,
// for a line on the terminal when no device opened. Not part of the
// classic interface; the engine choice fills it, in a header of its own so
// that the choice needs nothing else of the wave-out calls.
struct WaveOutTried {
    enum class Answer {
        None,     // nothing there: its socket missing or refusing
        Silent,   // it took the connection, and gave no answer we could use in time
        Answered, // it said which server it is; what failed came after
    };
    // The PulseAudio-protocol addresses tried, in order: PULSE_SERVER as set,
    // or where the client library looks by default; the one that took the
    // connection, alone, where one did.
    std::vector<std::string> pulse;
    Answer pulseAnswer = Answer::None;
    // PipeWire's own sockets, in the order tried; none where none was.
    std::vector<std::string> pipeWire;
    // A place the client libraries look by default depends on
    // XDG_RUNTIME_DIR, which is not set; that place is left out above.
    bool runtimeDirMissing = false;
};
