/*
 * Puts the outcome of a failed device open into one line of text for the terminal, built from the
 * wave-out layer's record of the places it tried.
 */
#include "ui/sound_servers.h"

namespace pellitra {

namespace {

// Two places "a" and "b" give "a or b"; none gives an empty text.
std::string Listed(const std::vector<std::string>& places) {
    std::string text;
    for (const std::string& place : places)
        text += (text.empty() ? "" : " or ") + place;
    return text;
}

} // namespace

std::string NoSoundServerLine(const WaveOutTried& tried) {
    using Answer = WaveOutTried::Answer;
    if (tried.pulse.empty() && tried.pipeWire.empty())
        return "no sound server was tried";
    // Opens a bracket that the return closes; what is added between them are details of the
    // search.
    std::string line = tried.pulseAnswer == Answer::Answered
                           ? "the sound server answered, but no stream opened ("
                           : "no sound server answered (";
    line += tried.pulse.empty() ? "PulseAudio not tried" : "PulseAudio at " + Listed(tried.pulse);
    if (tried.pulseAnswer == Answer::Silent)
        line += ", which took the connection but gave no answer in time";
    line +=
        tried.pipeWire.empty() ? "; PipeWire not tried" : ", PipeWire at " + Listed(tried.pipeWire);
    if (tried.runtimeDirMissing)
        line += "; XDG_RUNTIME_DIR is not set";
    return line + ")";
}

std::string NoSoundServerLine() {
    return NoSoundServerLine(waveOutLastTried());
}

// Passes the wave-out layer's text on unchanged.
std::string RefusalLine() {
    return waveOutTakeRefusal();
}

} // namespace pellitra
