#include "tests/support/scoped_env.h"
#include "ui/command_line.h"
#include "ui/sound_servers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using pellitra::test::ScopedEnv;

namespace {

TEST(CommandLineTest, FadeBitsAndPreciseReachTheSettingsInEveryForm) {
    struct Case {
        std::vector<std::string> args;
        unsigned fadeMs;
        int bits = 8;
        bool precise = false;
    };
    const Case cases[] = {
        {{}, 10},
        {{"--fade=0"}, 0},
        {{"--fade=50"}, 50},
        {{"--fade", "7"}, 7},
        {{"-fade=3"}, 3},
        {{"--fade=007"}, 7},
        {{"--fade=5", "--fade=20"}, 20},
        {{"--bits=16"}, 10, 16},
        {{"--bits=8"}, 10, 8},
        {{"--bits", "16"}, 10, 16},
        {{"-bits=16"}, 10, 16},
        {{"--bits=016"}, 10, 16},
        {{"--bits=16", "--bits=8"}, 10, 8},
        {{"--fade=0", "--bits=16"}, 0, 16},
        {{"--precise"}, 10, 8, true},
        {{"-precise"}, 10, 8, true},
        {{"--bits=16", "--precise", "--fade=0"}, 0, 16, true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> words = {"pellitra"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        SCOPED_TRACE(words.size() > 1 ? words[1] + (words.size() > 2 ? " " + words[2] : "")
                                      : "no option");
        const pellitra::CommandLine line =
            pellitra::ReadCommandLine(static_cast<int>(argv.size()), argv.data());
        EXPECT_FALSE(line.exitCode);
        EXPECT_EQ(line.fadeMs, c.fadeMs);
        EXPECT_EQ(line.bits, c.bits);
        EXPECT_EQ(line.precise, c.precise);
    }
}

// Opens the device as the program does, with no server anywhere it looks,
// and reads the line that start-up prints then.
TEST(SoundServersTest, NamesWhatTheOpenTriedForEachShapeOfServer) {
    char made[] = "/tmp/pellitra-runtime.XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string runtime = made;
    // Nothing the client libraries read besides what each case sets: no
    // client.conf, no X display to publish a server, no PipeWire settings.
    const ScopedEnv config("PULSE_CLIENTCONFIG", "/dev/null");
    const ScopedEnv display("DISPLAY", nullptr);
    const ScopedEnv pulseRuntime("PULSE_RUNTIME_PATH", nullptr);
    const ScopedEnv remote("PIPEWIRE_REMOTE", nullptr);
    const ScopedEnv pipeWireRuntime("PIPEWIRE_RUNTIME_DIR", nullptr);
    const ScopedEnv profile("USERPROFILE", nullptr);
    // Where libpulse keeps its runtime folder when XDG_RUNTIME_DIR is not set.
    const ScopedEnv home("HOME", runtime.c_str());
    struct Case {
        const char* what;
        std::optional<std::string> pulseServer; // none: not set
        bool runtimeSet;
        std::string want;
    };
    const std::string beside = runtime + "/elsewhere";
    const Case cases[] = {
        {"not set: where each library looks by default", std::nullopt, true,
         "no sound server answered (PulseAudio at unix:" + runtime +
             "/pulse/native or unix:/var/run/pulse/native, PipeWire at " + runtime +
             "/pipewire-0 or /run/pipewire/pipewire-0)"},
        {"unix:<dir>/pulse/native: PipeWire's socket beside it", "unix:" + beside + "/pulse/native",
         true,
         "no sound server answered (PulseAudio at unix:" + beside + "/pulse/native, PipeWire at " +
             beside + "/pipewire-0)"},
        {"tcp: no PipeWire socket goes with it", "tcp:127.0.0.1:1", true,
         "no sound server answered (PulseAudio at tcp:127.0.0.1:1; PipeWire not tried)"},
        {"a unix path of another shape", "unix:" + runtime + "/sound", true,
         "no sound server answered (PulseAudio at unix:" + runtime + "/sound; PipeWire not tried)"},
        {"set but empty: libpulse tries nothing", "", true,
         "no sound server answered (PulseAudio not tried, PipeWire at " + runtime +
             "/pipewire-0 or /run/pipewire/pipewire-0)"},
        {"not set, and no runtime folder", std::nullopt, false,
         "no sound server answered (PulseAudio at unix:/var/run/pulse/native, PipeWire at "
         "/run/pipewire/pipewire-0; XDG_RUNTIME_DIR is not set)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedEnv server("PULSE_SERVER", c.pulseServer ? c.pulseServer->c_str() : nullptr);
        const ScopedEnv xdg("XDG_RUNTIME_DIR", c.runtimeSet ? runtime.c_str() : nullptr);
        const WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8, 0};
        HWAVEOUT device = nullptr;
        ASSERT_NE(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL),
                  MMSYSERR_NOERROR);
        EXPECT_EQ(pellitra::NoSoundServerLine(), c.want);
    }
    // libpulse linked its folder in /tmp from HOME when it had no runtime folder.
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(runtime + "/.config/pulse", ignored))
        if (entry.is_symlink())
            std::filesystem::remove_all(std::filesystem::read_symlink(entry.path()), ignored);
    std::filesystem::remove_all(runtime, ignored);
}

} // namespace
