#pragma once

#include "waveout/figures.h"
#include "waveout/sound.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

// What plays under the wave-out calls: one engine per sound server, each in
// a file of its own. The calls above them keep the handles, the headers and
// the argument checks, and never see which engine plays; the engines never
// see the classic interface's types.
namespace pellitra::waveout {

// The bounds of every wait on a server, the same for both engines: for a
// connection and its stream to be ready, and for any one request after that.
inline constexpr std::chrono::milliseconds kOpenTimeout{3000};
inline constexpr std::chrono::milliseconds kOperationTimeout{1500};

// The open call fills every field: from the format record it was given,
// the ramp from the fade the record carries, and the byte that silence is
// made of.
struct Format {
    std::uint32_t rate = 0;
    std::uint8_t channels = 0;
    std::size_t frameBytes = 0;
    std::uint8_t sampleBytes = 1; // 1: unsigned 8-bit; 2: signed 16-bit little-endian
    unsigned char silence = 0;
    std::uint32_t fadeFrames = 0; // the ramp at a start, a reset and a change; 0 is none

    Ramp FadeRamp() const { return {fadeFrames, frameBytes, sampleBytes}; }
};

// How a connection went: made, no server to take it (none there, its socket
// refusing, or nothing on our side to reach one with), or a server that
// took it and then failed us.
enum class ConnectResult { Connected, NoServer, Failed };

class Engine {
public:
    virtual ~Engine() = default;

    virtual const char* Name() const = 0;
    // Ready to play, reconnecting first if the server went away meanwhile.
    virtual bool Reopen() = 0;
    // Plays the block from its byte 0, fading in, within a cycle of the
    // graph or the sink's own latency; nothing played before is heard.
    virtual bool Start(const LoopingBlock& block) = 0;
    // Fades out from where the sound is, then silence. On return, whatever it
    // returns, the block is never read again.
    virtual bool Stop() = 0;
    // The stream is there, as last seen, without reconnecting.
    virtual bool Alive() = 0;
    // The server went away, or failed the stream, since the stream was made:
    // set on the engine's own thread, read without a lock from any thread.
    virtual bool Lost() const = 0;
    // The program rewrote bytes of the playing block: the engine takes a
    // copy of it now, and glides into it from the sound it plays.
    virtual void Rewritten() = 0;
    // Waits, within a bound, until a stop's fade-out under way has played,
    // so that a close does not cut it.
    virtual void Drain() = 0;
    // False when the stream is not there; the counts are filled even then.
    virtual bool Stats(Figures& figures) = 0;
    // The server's own words where it refused the last connect, reconnect or
    // start, for the terminal; empty where it said nothing.
    virtual std::string Refusal() = 0;
};

// How an engine's open went: rc says why it could not connect, and where
// the server refused, `refusal` holds its words (Engine::Refusal).
struct OpenOutcome {
    ConnectResult rc = ConnectResult::Connected;
    std::string refusal;
};

// For the engines' Refusal: the words a connection kept, under its lock once
// its loop runs; a connect that failed before the loop ran has no lock to
// take.
template <class Connection> std::string KeptRefusal(Connection& server) {
    if (!server.Running())
        return server.Refusal();
    std::lock_guard guard(server);
    return server.Refusal();
}

// For the engines' open calls: an engine made from args and connected, or
// null with the outcome saying why not.
template <class ConcreteEngine, class... Args>
std::unique_ptr<Engine> Connected(OpenOutcome& outcome, Args&&... args) {
    auto engine = std::make_unique<ConcreteEngine>(std::forward<Args>(args)...);
    outcome.rc = engine->Connect();
    if (outcome.rc != ConnectResult::Connected) {
        outcome.refusal = engine->Refusal();
        return nullptr;
    }
    outcome.refusal.clear();
    return engine;
}

// Each connects within a bound; on failure returns null and fills the
// outcome. An empty remote is PipeWire's default socket.
std::unique_ptr<Engine> OpenPulseEngine(const Format& format, OpenOutcome& outcome);
std::unique_ptr<Engine> OpenPipeWireEngine(const Format& format, const std::string& remote,
                                           OpenOutcome& outcome);

} // namespace pellitra::waveout
