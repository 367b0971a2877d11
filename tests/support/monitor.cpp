#include "tests/support/monitor.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace pellitra::test {

bool HaveTestServer() { return std::getenv("PELLITRA_TEST_SINK") != nullptr; }

void SleepMs(int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

MonitorRecording::MonitorRecording()
{
    char name[] = "/tmp/pellitra-rec.XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return;
    path = name;
    const std::string sink = std::getenv("PELLITRA_TEST_SINK") ? std::getenv("PELLITRA_TEST_SINK")
                                                               : "pellitra_test";
    const std::string device = "--device=" + sink + ".monitor";
    const char* argv[] = {"parec",      device.c_str(),    "--format=u8", "--rate=44100",
                          "--channels=2", "--latency-msec=10", "--raw",       nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
    pid_t child = -1;
    if (posix_spawnp(&child, "parec", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        pid = child;
    posix_spawn_file_actions_destroy(&actions);
    close(fd);
    // Let parec connect before anything worth hearing is played.
    SleepMs(300);
}

MonitorRecording::~MonitorRecording()
{
    Stop();
    if (!path.empty())
        unlink(path.c_str());
}

std::vector<unsigned char> MonitorRecording::Stop()
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    data.resize(data.size() & ~std::size_t{1});
    return data;
}

std::vector<unsigned char> Record(int milliseconds)
{
    MonitorRecording rec;
    SleepMs(milliseconds);
    return rec.Stop();
}

std::size_t FirstSound(const std::vector<unsigned char>& rec)
{
    for (std::size_t i = 0; i + 1 < rec.size(); i += 2)
        if (rec[i] != 0x80 || rec[i + 1] != 0x80)
            return i;
    return npos;
}

std::size_t FindInLoop(const std::vector<unsigned char>& rec, std::size_t from,
                       const unsigned char* block, std::size_t blockSize, std::size_t length)
{
    if (from + length > rec.size())
        return npos;
    for (std::size_t start = 0; start < blockSize; start += 2) {
        std::size_t k = 0;
        while (k < length && rec[from + k] == block[(start + k) % blockSize])
            ++k;
        if (k == length)
            return start;
    }
    return npos;
}

} // namespace pellitra::test
