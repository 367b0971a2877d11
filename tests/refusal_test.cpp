// A sound server that refuses us: its own words reach the terminal, on a
// line beside the design's message, once; where it said nothing (no server
// there at all) no such line appears. Through the device functions, and
// through the program run with --quit.
#include "audio/device.h"
#include "synth/buffer.h"
#include "tests/support/program.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/tone.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

using namespace pellitra::test;

namespace {

// This process's name as PipeWire's access check reads it.
std::string OwnArgv0() {
    std::ifstream in("/proc/self/cmdline");
    std::string first;
    std::getline(in, first, '\0');
    return first;
}

// A PipeWire daemon of its own whose access check rejects this test and the
// program by name, as a desktop's rules can reject a client: it takes the
// connection, then refuses it with its own error.
class RejectingPipeWire {
public:
    explicit RejectingPipeWire(const std::string& dir) : socket(dir + "/pipewire-rejecting") {
        const std::string conf = dir + "/rejecting.conf";
        std::ofstream(conf)
            << "context.properties = { core.daemon = true core.name = "
               "pipewire-rejecting }\n"
               "context.spa-libs = { support.* = support/libspa-support }\n"
               "context.modules = [\n"
               "  { name = libpipewire-module-protocol-native }\n"
               "  { name = libpipewire-module-client-node }\n"
               "  { name = libpipewire-module-adapter }\n"
               "  { name = libpipewire-module-access args = { access.rejected = [ \""
            << OwnArgv0() << "\" \"" << PELLITRA_BINARY << "\" ] } }\n]\n";
        std::vector<std::string> env{"PIPEWIRE_RUNTIME_DIR=" + dir, "XDG_RUNTIME_DIR=" + dir};
        for (char** e = environ; *e; ++e)
            if (const std::string var = *e;
                var.rfind("PIPEWIRE_", 0) != 0 && var.rfind("XDG_RUNTIME_DIR=", 0) != 0)
                env.push_back(var);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string binary = "pipewire", flag = "-c";
        std::string confArg = conf;
        char* argv[] = {binary.data(), flag.data(), confArg.data(), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "pipewire", &quiet, nullptr, argv, envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&quiet);
        for (int i = 0; i < 100 && pid > 0 && !std::filesystem::exists(socket); ++i)
            SleepMs(20);
    }
    ~RejectingPipeWire() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    RejectingPipeWire(const RejectingPipeWire&) = delete;
    RejectingPipeWire& operator=(const RejectingPipeWire&) = delete;
    bool Listening() const { return pid > 0 && std::filesystem::exists(socket); }

    const std::string socket;

private:
    pid_t pid = -1;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class RefusalTest : public ::testing::Test {
protected:
    void SetUp() override { PELLITRA_NEEDS_TEST_SERVER(); }
    void TearDown() override {
        if (buf)
            CloseDevice();
        waveOutTakeRefusal();
    }
};

TEST_F(RefusalTest, ServersWordsBesideCantOpenDeviceAndNothingWhereItSaidNone) {
    enum class Setup { RejectingPipeWire, MissingSink, NobodyListens };
    const struct Case {
        const char* what;
        Setup setup;
        const char* words; // the start of the server's line; null: no line
        const char* also;  // and within it
    } cases[] = {
        {"a PipeWire server that rejects the client", Setup::RejectingPipeWire,
         "PipeWire refused: rejected (id 0, seq ", "res -13: Permission denied)"},
        {"a PulseAudio stream for a sink that is not there", Setup::MissingSink,
         "PulseAudio refused: No such entity", ""},
        {"no server at all: a socket that nobody listens on", Setup::NobodyListens, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // pipewire-pulse takes a stream for any sink name, and plays it on
        // the default sink: the refusal is PulseAudio's own.
        if (c.setup == Setup::MissingSink && OnPipeWire())
            continue;
        const ScratchDir dir;
        ASSERT_FALSE(dir.path.empty());
        std::optional<RejectingPipeWire> daemon;
        std::optional<ScopedEnv> server, looked, remote, sink;
        if (c.setup == Setup::MissingSink) {
            sink.emplace("PULSE_SINK", "pellitra_no_such_sink");
        } else {
            // No PulseAudio-protocol server, and PipeWire's own socket named.
            server.emplace("PULSE_SERVER", nullptr);
            dir.Refusing("native");
            looked.emplace("PULSE_RUNTIME_PATH", dir.path.c_str());
            std::string socket = dir.path + "/pipewire-none";
            if (c.setup == Setup::RejectingPipeWire) {
                daemon.emplace(dir.path);
                ASSERT_TRUE(daemon->Listening()) << "the rejecting daemon did not start";
                socket = daemon->socket;
            }
            remote.emplace("PIPEWIRE_REMOTE", socket.c_str());
        }

        EXPECT_EQ(PrepareDevice(DeviceSettings{}), "Can't open device.");
        const std::string words = waveOutTakeRefusal();
        if (c.words == nullptr) {
            EXPECT_EQ(words, "");
        } else {
            EXPECT_EQ(words.rfind(c.words, 0), 0u) << words;
            EXPECT_NE(words.find(c.also), std::string::npos) << words;
        }
        EXPECT_EQ(waveOutTakeRefusal(), "") << "said twice";

        // The program says the server's words on a line of their own, before
        // the design's message; with nothing said, that message alone.
        Program run(PELLITRA_BINARY, {"--start", "--duration=1s", "--quit"});
        ASSERT_TRUE(run.Started());
        EXPECT_EQ(run.Wait(15000), 1);
        const std::vector<std::string> lines = Lines(run.Errors());
        const std::size_t open = c.words == nullptr ? 0 : 1;
        ASSERT_EQ(lines.size(), open + 1) << run.Errors();
        if (c.words != nullptr) {
            EXPECT_EQ(lines[0].rfind(std::string("pellitra: ") + c.words, 0), 0u) << lines[0];
            EXPECT_NE(lines[0].find(c.also), std::string::npos) << lines[0];
        }
        EXPECT_EQ(lines[open].rfind("pellitra: Can't open device. (", 0), 0u) << lines[open];
    }
}

} // namespace
