#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace pellitra::test {

// A folder of sockets (and what goes with them) for one case, gone with it.
class ScratchDir {
public:
    ScratchDir() {
        char name[] = "/tmp/pellitra-sockets.XXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // A socket file that nobody listens on, as a server that died leaves.
    std::string Refusing(const std::string& name) const {
        const std::string file = path + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", file.c_str());
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd >= 0) {
            bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            close(fd);
        }
        return file;
    }

    std::string path;
};

} // namespace pellitra::test
