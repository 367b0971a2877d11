#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellitra::test {

// The program itself, run with no X or Wayland display and Qt's offscreen
// platform asked for on its command line, as a lab script runs it; its
// standard error goes to a file. Killed at the end if it still runs.
class Program {
public:
    Program(const std::string& binary, std::vector<std::string> args);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // The exit status, or -1 when it still runs after ms.
    int Wait(int ms);
    std::string Errors() const;
    bool Started() const { return pid > 0; }

private:
    pid_t pid = -1;
    std::string errPath;
};

} // namespace pellitra::test
