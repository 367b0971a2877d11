/*
 * Puts load on the machine in the background while a test runs: recorders that come and go,
 * threads that spin, and compiles run over and over. Each object owns a State that its threads
 * reach through a plain pointer, so each destructor sets stop and joins the threads before the
 * State is freed.
 */
#include "tests/support/load.h"

#include "tests/support/recording.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pellitra::test {

struct MonitorChurn::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread thread;

    // False once told to stop.
    bool Sleep(int ms) {
        // The predicate covers early wakes and a stop set before the wait began, so neither is
        // mistaken for a full sleep.
        std::unique_lock lock(mutex);
        return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop; });
    }
};

// With a period of 100 and a hold of 30, a recorder runs for 30 ms and the next starts about 70 ms
// later. A hold as long as the period still leaves a gap of 1 ms.
MonitorChurn::MonitorChurn(int periodMs, int holdMs) : state(std::make_unique<State>()) {
    state->thread = std::thread([s = state.get(), periodMs, holdMs] {
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        for (bool go = true; go;) {
            const pid_t pid = SpawnRecorder(null, Tap::Monitor);
            go = s->Sleep(holdMs);
            // Runs even after a stop, so the last recorder does not outlive the object.
            if (pid > 0)
                EndChild(pid);
            go = go && s->Sleep(std::max(periodMs - holdMs, 1));
        }
        close(null);
    });
}

MonitorChurn::~MonitorChurn() {
    {
        // Set under the mutex so that the change cannot slip between the thread's check and its
        // wait, which would lose the wake.
        std::lock_guard lock(state->mutex);
        state->stop = true;
    }
    state->wake.notify_all();
    state->thread.join();
}

struct BusyLoops::State {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

BusyLoops::BusyLoops(int count) : state(std::make_unique<State>()) {
    for (int n = 0; n < count; ++n)
        state->threads.emplace_back([s = state.get()] {
            // Volatile, so the compiler must keep the additions.
            volatile unsigned long spin = 0;
            while (!s->stop.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
}

BusyLoops::~BusyLoops() {
    state->stop = true;
    for (auto& t : state->threads)
        t.join();
}

struct CompilerLoops::State {
    std::atomic<bool> stop{false};
    std::string source;
    std::vector<std::thread> threads;
};

CompilerLoops::CompilerLoops(int count) : state(std::make_unique<State>()) {
    char path[] = "/tmp/pellitra-build-XXXXXX.cpp";
    // The 4 is the length of ".cpp", which mkstemps keeps after the part it fills in.
    const int fd = mkstemps(path, 4);
    if (fd < 0)
        return;
    static constexpr char kSource[] =
        "#include <map>\n#include <regex>\n#include <string>\n"
        "int run(const std::string& s) {\n"
        "    std::map<std::string, std::regex> m{{s, std::regex(s)}};\n"
        "    return std::regex_match(s, m.at(s));\n}\n";
    const bool written = write(fd, kSource, sizeof kSource - 1) == sizeof kSource - 1;
    close(fd);
    // Stored before the write is checked, so the destructor removes the file even when no thread
    // was started.
    state->source = path;
    if (!written)
        return;
    for (int n = 0; n < count; ++n)
        state->threads.emplace_back([s = state.get()] {
            const char* argv[] = {"g++", "-O2",       "-c",   s->source.c_str(),
                                  "-o",  "/dev/null", nullptr};
            while (!s->stop.load()) {
                pid_t child = -1;
                if (posix_spawnp(&child, "g++", nullptr, nullptr, const_cast<char**>(argv),
                                 environ) != 0)
                    return;
                int status = 0;
                // Polled, so that a stop need not wait for the compile to end.
                while (waitpid(child, &status, WNOHANG) == 0) {
                    if (s->stop.load()) {
                        kill(child, SIGKILL);
                        // Reaps the killed child, so no zombie remains.
                        waitpid(child, &status, 0);
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
        });
}

CompilerLoops::~CompilerLoops() {
    state->stop = true;
    for (auto& t : state->threads)
        t.join();
    // Comes after the joins, as the threads start compiles that read this file. An empty name
    // means none was made.
    if (!state->source.empty())
        unlink(state->source.c_str());
}

} // namespace pellitra::test
