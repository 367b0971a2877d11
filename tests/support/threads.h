#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace pellitra::test {

// This process's threads now, by id, with their names.
std::map<pid_t, std::string> Threads();

} // namespace pellitra::test
