// Which engine plays: the PulseAudio-protocol server is asked what it is,
// and the engines are tried in order of preference for that answer.

#include "waveout/choose_engine.h"
#include "platform/appinfo.h"
#include "platform/failpoint.h"
#include "waveout/handle.h"
#include "waveout/pulse_connection.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pellitra::waveout {

namespace {

// What the PulseAudio protocol reaches: nothing at all (no socket, or one
// that refuses), something that took the connection but gave no answer we
// could use within the bound, or a server that said which it is.
enum class Server { None, Unanswered, PulseAudio, PipeWire };

// A variable that is set and not empty, or null.
const char* variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// As PULSE_SERVER would name it: a bare path is a unix socket.
std::string asAddress(const std::string& server) {
    return !server.empty() && server.front() == '/' ? "unix:" + server : server;
}

// The PulseAudio addresses the client library tried. It says only where it
// connected, or else the last place it tried: with no server named, that is
// the system's socket, after the user's own, which is found as it finds it
// (a default-server in client.conf would be missed here).
void recordPulseTried(const pa_context* context, bool reached, WaveOutTried& tried) {
    const char* last = pa_context_get_server(context);
    if (reached && last != nullptr) {
        tried.pulse = {asAddress(last)};
        return;
    }
    // Set but empty, it names no server, and none is tried.
    if (const char* named = std::getenv("PULSE_SERVER")) {
        if (*named != '\0')
            tried.pulse = {named};
        return;
    }
    if (const char* dir = variable("PULSE_RUNTIME_PATH"))
        tried.pulse.push_back("unix:" + std::string(dir) + "/native");
    else if (const char* runtime = variable("XDG_RUNTIME_DIR"))
        tried.pulse.push_back("unix:" + std::string(runtime) + "/pulse/native");
    else
        tried.runtimeDirMissing = true;
    if (last != nullptr && (tried.pulse.empty() || tried.pulse.back() != asAddress(last)))
        tried.pulse.push_back(asAddress(last));
}

// Asked within a bound, on a plain main loop on this thread: connect, ask
// the server's name, go. A probe lasts a moment, so the client carries the
// program's name alone. A server that took the connection and then refused
// us, as at the cookie, leaves its words in `refusal`.
Server ProbeServer(WaveOutTried& tried, std::string& refusal) {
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
    if (pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        recordPulseTried(context.get(), false, tried);
        return Server::None;
    }

    HandlePtr<pa_operation, pa_operation_unref> info;
    const auto deadline = std::chrono::steady_clock::now() + kOpenTimeout;
    bool refused = false;
    while (!answer.done && std::chrono::steady_clock::now() < deadline) {
        const pa_context_state_t state = pa_context_get_state(context.get());
        if (!PA_CONTEXT_IS_GOOD(state)) {
            refused = !answer.reached;
            if (answer.reached)
                refusal = PulseRefusal(pa_context_errno(context.get()));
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
    recordPulseTried(context.get(), answer.reached, tried);
    pa_context_set_state_callback(context.get(), nullptr, nullptr);
    pa_context_disconnect(context.get());
    if (answer.done) {
        tried.pulseAnswer = WaveOutTried::Answer::Answered;
        return answer.pipewire ? Server::PipeWire : Server::PulseAudio;
    }
    if (refused)
        return Server::None;
    tried.pulseAnswer = WaveOutTried::Answer::Silent;
    return Server::Unanswered;
}

// PipeWire's own sockets for the server that the PulseAudio protocol
// reaches, each by its full path, so that what is tried is what is said:
// with no server named, where PipeWire's client library looks by default
// (PIPEWIRE_REMOTE or pipewire-0, in the user's runtime folder, then the
// system's); beside a named <dir>/pulse/native, <dir>/pipewire-0; none for
// any other server.
std::vector<std::string> pipeWireSockets(WaveOutTried& tried) {
    if (const char* named = variable("PULSE_SERVER")) {
        std::string path(named);
        path = path.substr(0, path.find(' '));
        if (path.rfind("unix:", 0) == 0)
            path.erase(0, 5);
        const std::string tail = "/pulse/native";
        if (path.size() <= tail.size() || path[0] != '/' ||
            path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
            return {};
        return {path.substr(0, path.size() - tail.size()) + "/pipewire-0"};
    }
    const char* remote = variable("PIPEWIRE_REMOTE");
    const std::string name = remote != nullptr ? remote : "pipewire-0";
    if (name.front() == '/')
        return {name};
    std::vector<std::string> sockets;
    const char* runtime = variable("PIPEWIRE_RUNTIME_DIR");
    if (runtime == nullptr)
        runtime = variable("XDG_RUNTIME_DIR");
    if (runtime == nullptr)
        runtime = variable("USERPROFILE");
    if (runtime != nullptr)
        sockets.push_back(std::string(runtime) + "/" + name);
    else
        tried.runtimeDirMissing = true;
    sockets.push_back("/run/pipewire/" + name);
    return sockets;
}

std::mutex lastTriedMutex;
WaveOutTried lastTried;
std::string lastRefusal;

// Kept as the last open's, whichever way the open leaves.
struct Recorded {
    WaveOutTried tried;
    std::string refusal; // of the last engine that was refused with words
    Recorded() = default;
    Recorded(const Recorded&) = delete;
    Recorded& operator=(const Recorded&) = delete;
    ~Recorded() {
        std::lock_guard guard(lastTriedMutex);
        lastTried = std::move(tried);
        lastRefusal = std::move(refusal);
    }
    // Null where the engine did not open, and its words kept if it had any.
    std::unique_ptr<Engine> Kept(std::unique_ptr<Engine> engine, const OpenOutcome& outcome) {
        if (engine)
            refusal.clear();
        else if (!outcome.refusal.empty())
            refusal = outcome.refusal;
        return engine;
    }
};

} // namespace

// On PipeWire its own stream plays at the graph's pace, and the PulseAudio
// protocol where that stream fails for any reason; on PulseAudio the
// protocol; and with no PulseAudio-protocol server at all, PipeWire's own
// socket where it answers. A server that is there but slow is not passed
// over: a PipeWire daemon beside it may have no sink, and would take a
// stream that plays into nothing.
std::unique_ptr<Engine> OpenEngine(const Format& format, ConnectResult& rc) {
    Recorded record;
    WaveOutTried& tried = record.tried;
    const Server server = ProbeServer(tried, record.refusal);
    if (server == Server::Unanswered) {
        rc = ConnectResult::NoServer;
        return nullptr;
    }
    if (server != Server::PulseAudio) {
        const std::vector<std::string> sockets = pipeWireSockets(tried);
        const bool nativeFails =
            !sockets.empty() && pellitra::failpoint::Take(pellitra::failpoint::Call::NativeOpen);
        for (const std::string& socket : sockets) {
            tried.pipeWire.push_back(socket);
            if (nativeFails)
                continue;
            OpenOutcome outcome;
            auto engine = record.Kept(OpenPipeWireEngine(format, socket, outcome), outcome);
            rc = outcome.rc;
            if (engine)
                return engine;
        }
    }
    if (server == Server::None) {
        rc = ConnectResult::NoServer;
        return nullptr;
    }
    OpenOutcome outcome;
    auto engine = record.Kept(OpenPulseEngine(format, outcome), outcome);
    rc = outcome.rc;
    return engine;
}

WaveOutTried LastTried() {
    std::lock_guard guard(lastTriedMutex);
    return lastTried;
}

void KeepRefusal(std::string words) {
    std::lock_guard guard(lastTriedMutex);
    lastRefusal = std::move(words);
}

std::string TakeRefusal() {
    std::lock_guard guard(lastTriedMutex);
    return std::exchange(lastRefusal, {});
}

} // namespace pellitra::waveout
