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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

// A daemon of the case's own, its output dropped, stopped with the case.
// Its environment is this process's without the variables that start with
// one of `dropped`, and with `own`: nothing it writes or reads is the test
// server's.
class Daemon {
public:
    template <class Ready>
    Daemon(std::vector<std::string> argv, std::vector<std::string> own,
           const std::vector<std::string>& dropped, Ready ready) {
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            if (std::none_of(dropped.begin(), dropped.end(),
                             [&](const std::string& d) { return var.rfind(d, 0) == 0; }))
                own.push_back(var);
        }
        std::vector<char*> args, envp;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string& e : own)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&quiet);
        // Until it is ready, or gone, or five seconds have passed.
        for (int i = 0; i < 250 && pid > 0 && !listening; ++i) {
            listening = ready();
            if (!listening && waitpid(pid, nullptr, WNOHANG) == pid)
                pid = -1;
            else if (!listening)
                SleepMs(20);
        }
    }
    ~Daemon() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    bool Listening() const { return listening; }

private:
    pid_t pid = -1;
    bool listening = false;
};

// A PipeWire daemon of its own whose access check rejects this test and the
// program by name, as a desktop's rules can reject a client: it takes the
// connection, then refuses it with its own error.
class RejectingPipeWire {
public:
    explicit RejectingPipeWire(const std::string& dir)
        : socket(dir + "/pipewire-rejecting"),
          daemon({"pipewire", "-c", Config(dir)},
                 {"PIPEWIRE_RUNTIME_DIR=" + dir, "XDG_RUNTIME_DIR=" + dir},
                 {"PIPEWIRE_", "XDG_RUNTIME_DIR="},
                 [this] { return std::filesystem::exists(socket); }) {}
    bool Listening() const { return daemon.Listening(); }

    const std::string socket;

private:
    static std::string Config(const std::string& dir) {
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
        return conf;
    }
    Daemon daemon;
};

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

// A port on the loopback that nothing listens on now.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = Loopback(port);
    const bool accepted =
        fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return accepted;
}

// A PulseAudio daemon of its own that takes the connection and refuses it at
// the cookie, ours being other bytes than its own. It listens on the
// loopback: on a unix socket a client of the server's own user is let in by
// its credentials, whatever its cookie.
class RejectingPulseAudio {
public:
    explicit RejectingPulseAudio(const std::string& dir)
        : port(FreePort()), server("tcp:127.0.0.1:" + std::to_string(port)),
          cookie(Cookie(dir + "/our-cookie", 'o')),
          daemon({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "-L",
                  "module-native-protocol-tcp listen=127.0.0.1 port=" + std::to_string(port) +
                      " auth-anonymous=0 auth-cookie=" + Cookie(dir + "/its-cookie", 'i'),
                  "-L", "module-null-sink"},
                 {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "PULSE_RUNTIME_PATH=" + dir,
                  "PULSE_STATE_PATH=" + dir, "XDG_CONFIG_HOME=" + dir, "XDG_STATE_HOME=" + dir},
                 {"HOME=", "XDG_", "PULSE_", "DBUS_", "DISPLAY="},
                 [this] { return Accepts(port); }) {}
    bool Listening() const { return port > 0 && daemon.Listening(); }

    const int port;
    const std::string server;
    const std::string cookie; // the file of ours

private:
    static std::string Cookie(const std::string& file, char byte) {
        std::ofstream(file) << std::string(256, byte);
        return file;
    }
    Daemon daemon;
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
    enum class Setup { RejectingPipeWire, RejectingPulseAudio, MissingSink, NobodyListens };
    const struct Case {
        const char* what;
        Setup setup;
        const char* words; // the start of the server's line; null: no line
        const char* also;  // and within it
    } cases[] = {
        {"a PipeWire server that rejects the client", Setup::RejectingPipeWire,
         "PipeWire refused: rejected (id 0, seq ", "res -13: Permission denied)"},
        {"a PulseAudio server that rejects the client's cookie", Setup::RejectingPulseAudio,
         "PulseAudio refused: Access denied", ""},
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
        std::optional<RejectingPulseAudio> pulse;
        std::optional<ScopedEnv> server, looked, remote, sink, cookie;
        if (c.setup == Setup::MissingSink) {
            sink.emplace("PULSE_SINK", "pellitra_no_such_sink");
        } else if (c.setup == Setup::RejectingPulseAudio) {
            pulse.emplace(dir.path);
            ASSERT_TRUE(pulse->Listening()) << "the rejecting daemon did not start";
            server.emplace("PULSE_SERVER", pulse->server.c_str());
            cookie.emplace("PULSE_COOKIE", pulse->cookie.c_str());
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
