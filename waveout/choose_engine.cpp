// Which engine plays: the PulseAudio-protocol server is asked what it is,
// and the engines are tried in order of preference for that answer.

#include "platform/appinfo.h"
#include "platform/failpoint.h"
#include "waveout/engine.h"
#include "waveout/handle.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace pellitra::waveout {

namespace {

// What the PulseAudio protocol reaches: nothing at all (no socket, or one
// that refuses), something that took the connection but gave no answer we
// could use within the bound, or a server that said which it is.
enum class Server { None, Unanswered, PulseAudio, PipeWire };

// Asked within a bound, on a plain main loop on this thread: connect, ask
// the server's name, go. A probe lasts a moment, so the client carries the
// program's name alone.
Server ProbeServer() {
    const HandlePtr<pa_mainloop, pa_mainloop_free> loop(pa_mainloop_new());
    if (!loop)
        return Server::None;
    const HandlePtr<pa_context, pa_context_unref> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), pellitra::kAppName));
    if (!context)
        return Server::None;
    struct Answer {
        bool reached = false; // a server took the connection
        bool done = false;
        bool pipewire = false;
    } answer;
    // A state the loop below could miss between two polls: a server that
    // takes the connection and then fails us was still there.
    pa_context_set_state_callback(
        context.get(),
        [](pa_context* c, void* userdata) {
            const pa_context_state_t state = pa_context_get_state(c);
            if (state != PA_CONTEXT_CONNECTING && PA_CONTEXT_IS_GOOD(state))
                static_cast<Answer*>(userdata)->reached = true;
        },
        &answer);
    // A missing or refusing local socket fails here, before any wait.
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Server::None;

    HandlePtr<pa_operation, pa_operation_unref> info;
    const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
    bool refused = false;
    while (!answer.done && std::chrono::steady_clock::now() < deadline) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (!PA_CONTEXT_IS_GOOD(state)) {
            refused = !answer.reached;
            break;
        }
        if (state == PA_CONTEXT_READY && !info) {
            info.reset(pa_context_get_server_info(
                context.get(),
                [](pa_context*, const pa_server_info* i, void* userdata) {
                    auto* a = static_cast<Answer*>(userdata);
                    a->done = true;
                    a->pipewire = i != nullptr && i->server_name != nullptr &&
                                  std::strstr(i->server_name, "PipeWire") != nullptr;
                },
                &answer));
            if (!info)
                break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (pa_mainloop_prepare(
                loop.get(), static_cast<int>(std::max<long long>(left.count() * 1000, 0))) < 0 ||
            pa_mainloop_poll(loop.get()) < 0 || pa_mainloop_dispatch(loop.get()) < 0)
            break;
    }
    if (info && !answer.done)
        pa_operation_cancel(info.get());
    pa_context_set_state_callback(context.get(), nullptr, nullptr);
    pa_context_disconnect(context.get());
    if (answer.done)
        return answer.pipewire ? Server::PipeWire : Server::PulseAudio;
    return refused ? Server::None : Server::Unanswered;
}

// Where PipeWire's own socket is for the server that the PulseAudio protocol
// reaches: the default socket when none is named, else the one in the same
// runtime directory as a named <dir>/pulse/native. None for any other server.
std::optional<std::string> nativeRemoteFor(const char* pulseServer) {
    if (pulseServer == nullptr || *pulseServer == '\0')
        return std::string();
    std::string path(pulseServer);
    path = path.substr(0, path.find(' '));
    if (path.rfind("unix:", 0) == 0)
        path.erase(0, 5);
    const std::string tail = "/pulse/native";
    if (path.size() <= tail.size() || path[0] != '/' ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
        return std::nullopt;
    return path.substr(0, path.size() - tail.size()) + "/pipewire-0";
}

} // namespace

// On PipeWire its own stream plays at the graph's pace, and the PulseAudio
// protocol where that stream fails for any reason; on PulseAudio the
// protocol; and with no PulseAudio-protocol server at all, PipeWire's own
// socket where it answers. A server that is there but slow is not passed
// over: a PipeWire daemon beside it may have no sink, and would take a
// stream that plays into nothing.
std::unique_ptr<Engine> OpenEngine(const Format& format, MMRESULT& rc) {
    const Server server = ProbeServer();
    if (server == Server::Unanswered) {
        rc = MMSYSERR_NODRIVER;
        return nullptr;
    }
    const std::optional<std::string> remote = nativeRemoteFor(std::getenv("PULSE_SERVER"));
    if (server != Server::PulseAudio && remote &&
        !pellitra::failpoint::Take(pellitra::failpoint::Call::NativeOpen)) {
        if (auto engine = OpenPipeWireEngine(format, *remote, rc))
            return engine;
    }
    if (server == Server::None) {
        rc = MMSYSERR_NODRIVER;
        return nullptr;
    }
    return OpenPulseEngine(format, rc);
}

} // namespace pellitra::waveout
