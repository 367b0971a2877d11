/*
 * Lists the threads of the calling process from the kernel's task folder, one numbered entry for
 * each thread.
 */
#include "tests/support/threads.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace pellitra::test {

std::map<pid_t, std::string> Threads() {
    std::map<pid_t, std::string> found;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc/self/task"), closedir);
    if (!dir)
        return found;
    while (const dirent* e = readdir(dir.get())) {
        if (e->d_name[0] == '.')
            continue;
        // A thread may end before its name is read; it is then listed with an empty name.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        found.emplace(static_cast<pid_t>(std::atoi(e->d_name)), name);
    }
    return found;
}

} // namespace pellitra::test
