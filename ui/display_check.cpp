/*
 * Finds out whether a graphical session can be reached before QApplication is created, by
 * connecting to the display server's local socket. The X display is tried first, then the Wayland
 * one, and one answer is enough. When neither answers, the text for the error line names the X
 * display if there is one, otherwise the Wayland display.
 */
#include "ui/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace pellitra {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// Whether a local socket takes a connection: Qt aborts on a display it
// cannot open, so we look first.
bool CanConnect(const std::string& path, bool abstract) {
    // Zeroed, so an abstract name gets its leading zero byte and a file path its terminator
    // without further code.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // An abstract name is exactly as long as this length says, so no terminator is counted: on
    // Linux /tmp/.X11-unix/X0 gives 2 + 1 + 17 = 20.
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
    close(fd);
    return ok;
}

// An X display on this machine (":0", ":1.0", "unix:2"): its server's socket
// answers. A display on another host is left to Qt.
bool XDisplayAnswers(const std::string& display) {
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return true;
    // Leaves out the screen part: :1.0 has its point at index 2, so one character, 1, is taken.
    // Without a point find gives npos, and substr stops at the end of the text.
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const std::string path = "/tmp/.X11-unix/X" + number;
    return CanConnect(path, true) || CanConnect(path, false);
}

bool WaylandDisplayAnswers(const std::string& display) {
    // An absolute path is used as it stands; a plain name such as wayland-0 is looked up in
    // XDG_RUNTIME_DIR and counts as not answering when that is unset.
    if (!display.empty() && display.front() == '/')
        return CanConnect(display, false);
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    return !runtime.empty() && CanConnect(runtime + "/" + display, false);
}

} // namespace

std::optional<std::string> DisplayProblem(const QString& platform, const QString& display) {
    if (!platform.isEmpty() || !Env("QT_QPA_PLATFORM").empty())
        return std::nullopt; // a platform named outright is Qt's to judge
    // The -display option goes before the environment.
    const std::string x = display.isEmpty() ? Env("DISPLAY") : display.toStdString();
    const std::string wayland = Env("WAYLAND_DISPLAY");
    if (x.empty() && wayland.empty())
        return "needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    if (!x.empty() && XDisplayAnswers(x))
        return std::nullopt;
    if (!wayland.empty() && WaylandDisplayAnswers(wayland))
        return std::nullopt;
    if (!x.empty())
        return "cannot open display '" + x + "'";
    return "cannot open Wayland display '" + wayland + "'";
}

} // namespace pellitra
