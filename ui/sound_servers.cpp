#include "ui/sound_servers.h"

#include <cstdlib>

namespace pellitra {

std::string NoSoundServerLine(const EnvLookup& env) {
    const auto get = [&env](const char* name) -> std::string {
        const char* value = env(name);
        return value != nullptr ? value : "";
    };
    const std::string runtime = get("XDG_RUNTIME_DIR");
    bool runtimeMissing = false;
    const auto inRuntime = [&](const std::string& name) {
        runtimeMissing = runtimeMissing || runtime.empty();
        return (runtime.empty() ? "$XDG_RUNTIME_DIR" : runtime) + "/" + name;
    };

    std::string pulse = get("PULSE_SERVER");
    if (pulse.empty())
        pulse = "unix:" + inRuntime("pulse/native");

    std::string pipewire = get("PIPEWIRE_REMOTE");
    if (pipewire.empty() || pipewire.front() != '/')
        pipewire = inRuntime(pipewire.empty() ? "pipewire-0" : pipewire);

    std::string line =
        "no sound server answered (PulseAudio at " + pulse + ", PipeWire at " + pipewire;
    if (runtimeMissing)
        line += "; XDG_RUNTIME_DIR is not set";
    return line + ")";
}

std::string NoSoundServerLine() {
    return NoSoundServerLine([](const char* name) { return std::getenv(name); });
}

} // namespace pellitra
