#include "ui/command_line.h"
#include "ui/sound_servers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(CommandLineTest, FadeAndBitsReachTheSettingsInEveryForm) {
    struct Case {
        std::vector<std::string> args;
        unsigned fadeMs;
        int bits = 8;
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
    }
}

TEST(SoundServersTest, NamesWhereEachClientLooks) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* what;
        Env env;
        std::string want;
    };
    const Case cases[] = {
        {"the defaults in the runtime folder",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}},
         "no sound server answered (PulseAudio at unix:/run/user/1000/pulse/native, PipeWire at "
         "/run/user/1000/pipewire-0)"},
        {"PULSE_SERVER as given, an absolute PIPEWIRE_REMOTE as given",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"},
          {"PULSE_SERVER", "tcp:studio:4713"},
          {"PIPEWIRE_REMOTE", "/srv/pw/socket"}},
         "no sound server answered (PulseAudio at tcp:studio:4713, PipeWire at /srv/pw/socket)"},
        {"a PIPEWIRE_REMOTE name is in the runtime folder",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PIPEWIRE_REMOTE", "pipewire-1"}},
         "no sound server answered (PulseAudio at unix:/run/user/1000/pulse/native, PipeWire at "
         "/run/user/1000/pipewire-1)"},
        {"empty variables count as unset",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"PULSE_SERVER", ""}, {"PIPEWIRE_REMOTE", ""}},
         "no sound server answered (PulseAudio at unix:/run/user/1000/pulse/native, PipeWire at "
         "/run/user/1000/pipewire-0)"},
        {"no runtime folder, and it is needed",
         {},
         "no sound server answered (PulseAudio at unix:$XDG_RUNTIME_DIR/pulse/native, PipeWire "
         "at $XDG_RUNTIME_DIR/pipewire-0; XDG_RUNTIME_DIR is not set)"},
        {"no runtime folder, and none is needed",
         {{"PULSE_SERVER", "unix:/tmp/pulse"}, {"PIPEWIRE_REMOTE", "/tmp/pw"}},
         "no sound server answered (PulseAudio at unix:/tmp/pulse, PipeWire at /tmp/pw)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lookup = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(pellitra::NoSoundServerLine(lookup), c.want);
    }
}

} // namespace
