/*
 * Runs a binary as a child process, with its standard error kept in a file. The constructor spawns
 * it, Wait polls for its exit and the destructor kills what still runs. They share pid, positive
 * only while there is a child to reap.
 */
#include "tests/support/program.h"

#include "tests/support/tone.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

extern char** environ;

namespace pellitra::test {

Program::Program(const std::string& binary, std::vector<std::string> args) {
    errPath = "/tmp/pellitra-program-" + std::to_string(getpid()) + ".err";
    args.insert(args.begin(), {binary, "-platform", "offscreen"});
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change before the spawn.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM")
            env.push_back(var);
    }
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // A failed spawn may leave pid unspecified; -1 tells the other methods there is no child.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::remove(errPath.c_str());
}

int Program::Wait(int ms) {
    for (int waited = 0; pid > 0 && waited <= ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Once reaped, the number may go to another process, which the destructor must not
            // kill. A later Wait gives -1.
            pid = -1;
            // Death by signal 9 gives 137, as in a shell.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        SleepMs(10);
    }
    return -1;
}

std::string Program::Errors() const {
    std::ifstream in(errPath);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace pellitra::test
