// What the engines do under faults a desktop can meet: a data thread held
// up, a stream starved, a stream that cannot open, no PulseAudio-protocol
// server, a lost answer, a node destroyed under us, a teardown while playing.
#include "audio/device.h"
#include "platform/failpoint.h"
#include "synth/buffer.h"
#include "tests/support/device_fixture.h"
#include "tests/support/load.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/threads.h"
#include "tests/support/tone.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace pellitra::test;
using pellitra::kBufferSize;
using pellitra::failpoint::Call;

namespace {

class EngineTest : public BareDeviceTest {};

// Runs on the thread it is sent to, and holds that thread alone.
void HoldThread(int) {
    const timespec hold{0, 100'000'000};
    nanosleep(&hold, nullptr);
}

std::string Output(const std::string& command) {
    std::string out;
    const std::unique_ptr<FILE, int (*)(FILE*)> p(popen(command.c_str(), "r"), pclose);
    if (!p)
        return out;
    char chunk[4096];
    while (std::size_t n = fread(chunk, 1, sizeof chunk, p.get()))
        out.append(chunk, n);
    return out;
}

// Our node's id in the graph, from pw-cli's listing; -1 if none.
int OurNodeId() {
    const std::string listing = Output("pw-cli ls Node 2>/dev/null");
    int id = -1;
    int ours = -1;
    std::size_t at = 0;
    while (at < listing.size()) {
        const std::size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end == std::string::npos ? end : end - at);
        if (const std::size_t i = line.find("id ");
            i != std::string::npos && line.find("type") != std::string::npos)
            id = std::atoi(line.c_str() + i + 3);
        if (line.find("application.name = \"Pellitra\"") != std::string::npos)
            ours = id;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return ours;
}

// A node's state as pw-cli gives it ("running", "idle", ...); empty if none.
std::string NodeState(int node) {
    const std::string info = Output("pw-cli info " + std::to_string(node) + " 2>/dev/null");
    const std::string key = "state: \"";
    const std::size_t at = info.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + key.size();
    return info.substr(from, info.find('"', from) - from);
}

// Our data thread held for 100 ms three times: the cycles it misses are
// counted, and the bytes stay in loop order.
TEST_F(EngineTest, MissedGraphCyclesAreCounted) {
    if (!OnPipeWire())
        GTEST_SKIP() << "graph cycles are PipeWire's";
    const auto before = Threads();
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 43);
    // The device's threads: the thread loop, which has its name, and the
    // data thread, which runs the process callback; a sanitizer may add one
    // of its own, which the hold does not harm.
    std::vector<pid_t> data;
    for (const auto& [tid, name] : Threads())
        if (before.count(tid) == 0 && name != "pellitra-pw")
            data.push_back(tid);
    // The handler goes back however the case ends.
    struct HoldOnSignal {
        struct sigaction old {};
        bool installed = false;
        HoldOnSignal() {
            struct sigaction hold {};
            hold.sa_handler = HoldThread;
            sigemptyset(&hold.sa_mask);
            installed = sigaction(SIGUSR1, &hold, &old) == 0;
        }
        ~HoldOnSignal() {
            if (installed)
                sigaction(SIGUSR1, &old, nullptr);
        }
    } holding;
    ASSERT_TRUE(holding.installed);
    MonitorRecording rec;
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(400);
    ASSERT_FALSE(data.empty()) << "no data thread";
    for (int i = 0; i < 3; ++i) {
        for (const pid_t tid : data)
            syscall(SYS_tgkill, getpid(), tid, SIGUSR1);
        SleepMs(600);
    }
    const auto recorded = rec.Stop();
    WaveOutStats stats;
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    const LoopWalk walk = WalkLoop(recorded, buf.get(), kBufferSize);
    RecordProperty("missed_cycles_counted", std::to_string(stats.missedCycles));
    RecordProperty("lost_stretches", walk.dropouts);
    RecordProperty("lost_frames", std::to_string(walk.skippedFrames));
    EXPECT_EQ(walk.start, 0u);
    EXPECT_EQ(walk.changedBytes, 0);
    // Each hold is 4.3 cycles of 1024 frames.
    EXPECT_GE(stats.underflows, 9u) << "holds the walk saw as " << walk.dropouts << " stretches, "
                                    << walk.skippedFrames << " frames";
    EXPECT_LE(stats.underflows, 18u);
    // The test sink's pipe has no clock of its own: it takes those cycles
    // late, in order, where a sound card would have played silence.
    EXPECT_EQ(CloseDevice(), "0");
}

// Stops this whole process for ms, from a child, and returns once it runs
// again: no thread of ours runs meanwhile.
void StopThisProcess(int ms) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        const timespec hold{ms / 1000, (ms % 1000) * 1'000'000L};
        kill(parent, SIGSTOP);
        nanosleep(&hold, nullptr);
        kill(parent, SIGCONT);
        _exit(0);
    }
    if (child > 0)
        waitpid(child, nullptr, 0);
}

// The PulseAudio stream starved: its main loop thread held for longer than
// the second the server may hold, so the sink runs dry. The server's
// underflow is counted; the same stream played clean before counts none.
// libpulse's loop thread blocks every signal, so the whole process is held.
TEST_F(EngineTest, StarvedPulseAudioStreamCountsUnderflows) {
    if (OnPipeWire())
        pellitra::failpoint::FailNext(Call::NativeOpen);
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 73);
    WaveOutStats stats;
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    ASSERT_STREQ(stats.engine, "pulseaudio");
    ASSERT_EQ(GenFreq(), "0");
    // Past the first refill the server asks for.
    SleepMs(1200);
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    EXPECT_EQ(stats.underflows, 0u) << "a clean run";
    StopThisProcess(1500);
    SleepMs(300);
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    EXPECT_GE(stats.underflows, 1u) << "the sink ran dry uncounted";
    RecordProperty("underflows_counted", std::to_string(stats.underflows));
    EXPECT_EQ(CloseDevice(), "0");
}

// Level meters asking for 10 ms come and go: while we play, the graph stays
// at our 1024 frames a cycle instead of being pulled short and back.
TEST_F(EngineTest, GraphHeldAtOurQuantumWhileMetersAskForLess) {
    if (!OnPipeWire())
        GTEST_SKIP() << "the graph's quantum is PipeWire's";
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 71);
    ASSERT_EQ(GenFreq(), "0");
    // The quantum is known from the first cycle the stream is given, which
    // on a busy machine can come later than the first reading.
    WaveOutStats first;
    for (int i = 0; i < 100 && first.tlengthBytes == 0; ++i) {
        SleepMs(10);
        ASSERT_EQ(waveOutGetStats(ghwo, &first), MMSYSERR_NOERROR);
    }
    MonitorChurn meters(350, 150);
    std::uint32_t least = ~0u, most = 0;
    for (int i = 0; i < 60; ++i) {
        SleepMs(50);
        WaveOutStats stats;
        ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
        least = std::min(least, stats.tlengthBytes);
        most = std::max(most, stats.tlengthBytes);
    }
    EXPECT_EQ(least, 2048u) << "a quantum of " << least / 2 << " frames";
    EXPECT_EQ(most, 2048u);
    EXPECT_EQ(CloseDevice(), "0");
}

// PipeWire's own stream cannot open while pipewire-pulse answers: the
// PulseAudio protocol plays.
TEST_F(EngineTest, NativeStreamThatFailsFallsBackToThePulseAudioProtocol) {
    if (!OnPipeWire())
        GTEST_SKIP() << "needs PipeWire";
    pellitra::failpoint::FailNext(Call::NativeOpen);
    ASSERT_EQ(PrepareDevice(device), "0");
    WaveOutStats stats;
    ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
    EXPECT_STREQ(stats.engine, "pulseaudio");
    FillPattern(buf.get(), kBufferSize, 47);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(300);
    const auto data = Record(500);
    EXPECT_NE(FindInLoop(data, FirstSound(data), buf.get(), kBufferSize, 4410), npos)
        << "the block did not reach the sink";
    EXPECT_EQ(CloseDevice(), "0");
}

// PipeWire and no PulseAudio-protocol server at all, its socket missing or
// refusing: PipeWire's own socket plays, the default one or the one beside
// the socket named.
TEST_F(EngineTest, NoPulseAudioProtocolServerPlaysThroughPipeWiresOwnSocket) {
    if (!OnPipeWire())
        GTEST_SKIP() << "needs PipeWire";
    const std::string pipewire = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pipewire-0";
    enum class Socket { Missing, Refusing, RefusingBesidePipeWire };
    const struct Case {
        const char* what;
        Socket socket;
    } cases[] = {
        {"no socket where the client library looks", Socket::Missing},
        {"a refusing socket where it looks", Socket::Refusing},
        {"a refusing socket named, PipeWire's beside it", Socket::RefusingBesidePipeWire},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ScratchDir dir;
        ASSERT_FALSE(dir.path.empty());
        std::string runtime = "/nonexistent/pellitra";
        std::optional<std::string> server;
        if (c.socket == Socket::Refusing) {
            dir.Refusing("native");
            runtime = dir.path;
        } else if (c.socket == Socket::RefusingBesidePipeWire) {
            server = "unix:" + dir.Refusing("pulse/native");
            std::filesystem::create_symlink(pipewire, dir.path + "/pipewire-0");
        }
        {
            const ScopedEnv named("PULSE_SERVER", server ? server->c_str() : nullptr);
            const ScopedEnv looked("PULSE_RUNTIME_PATH", runtime.c_str());
            ASSERT_EQ(PrepareDevice(device), "0");
        }
        WaveOutStats stats;
        ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
        EXPECT_STREQ(stats.engine, "pipewire");
        FillPattern(buf.get(), kBufferSize, 53);
        MonitorRecording rec;
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(600);
        const LoopWalk walk = WalkLoop(rec.Stop(), buf.get(), kBufferSize);
        EXPECT_EQ(walk.start, 0u);
        EXPECT_EQ(CloseDevice(), "0");
    }
}

// The answer that a rewrite waits for is lost: it is asked for again, and
// the change is heard at once, not when the buffer comes round.
TEST_F(EngineTest, RewriteWhoseAnswerFailsIsStillHeardAtOnce) {
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 59);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(300);
    pellitra::failpoint::FailNext(Call::RewriteTiming);
    pellitra::FillChannel(pellitra::Channel::Left, 700, 0, 90);
    SleepMs(50);
    const auto data = Record(300);
    const std::size_t first = FirstSound(data);
    ASSERT_NE(first, npos);
    EXPECT_NE(FindInLoop(data, first, buf.get(), kBufferSize, 4410), npos)
        << "50 ms after the change the sink still plays the old block";
    // On PipeWire the next quantum takes the newest copy: nothing is asked.
    if (!OnPipeWire()) {
        EXPECT_FALSE(pellitra::failpoint::Take(Call::RewriteTiming)) << "no rewrite was asked for";
    }
    EXPECT_EQ(CloseDevice(), "0");
}

// Our node is destroyed in the graph while it plays: the next Stop and
// Start play again, from byte 0.
TEST_F(EngineTest, NodeDestroyedWhilePlayingPlaysAgainAtTheNextStart) {
    if (!OnPipeWire())
        GTEST_SKIP() << "needs PipeWire";
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 61);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(300);
    const int node = OurNodeId();
    ASSERT_GE(node, 0) << "our node is not in the graph: "
                       << Output("pw-cli ls Node 2>&1 | head -30");
    ASSERT_EQ(std::system(("pw-cli destroy " + std::to_string(node) + " >/dev/null").c_str()), 0);
    SleepMs(300);
    StopGen(); // may fail: the stream is gone
    MonitorRecording rec;
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(800);
    const LoopWalk walk = WalkLoop(rec.Stop(), buf.get(), kBufferSize);
    ASSERT_NE(walk.start, npos) << "silent after the node was destroyed";
    EXPECT_EQ(walk.start, 0u);
    EXPECT_EQ(CloseDevice(), "0");
}

// After each stop the stream rests once its fade-out and a quantum of
// silence are given: our node leaves the running graph, so the sink may
// suspend. Each start after it runs the node again.
TEST_F(EngineTest, StreamRestsAfterEachStop) {
    if (!OnPipeWire())
        GTEST_SKIP() << "PipeWire's own stream";
    device.fadeMs = pellitra::kDefaultFadeMs;
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 71);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(300);
        const int node = OurNodeId();
        ASSERT_GE(node, 0) << "our node is not in the graph";
        EXPECT_EQ(NodeState(node), "running");
        ASSERT_EQ(StopGen(), "0");
        std::string state;
        for (int wait = 0; wait < 20 && (state = NodeState(node)) == "running"; ++wait)
            SleepMs(50);
        EXPECT_NE(state, "running") << "still running 1 s after the stop";
    }
    EXPECT_EQ(CloseDevice(), "0");
}

// Closed while it plays, again and again: nothing is left behind, and under
// the sanitizers nothing is read after it is freed.
TEST_F(EngineTest, TeardownWhilePlayingRepeated) {
    device.fadeMs = pellitra::kDefaultFadeMs;
    for (int round = 0; round < 12; ++round) {
        ASSERT_EQ(PrepareDevice(device), "0");
        FillPattern(buf.get(), kBufferSize, 67);
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(5 + 7 * round);
        ASSERT_EQ(CloseDevice(), "0");
        ASSERT_EQ(waveOutOpenCount(), 0);
    }
}

// A write the server does not take leaves it holding a sound the engine
// does not know: a stop's fade-out (the second of the tone it holds would
// play on) or a change's glide. The tone goes at once, the stop says it
// failed, and the next start plays. Only the PulseAudio protocol's engine
// writes these ahead.
TEST_F(EngineTest, WriteNotTakenCutsTheToneAndFailsTheStop) {
    const struct {
        const char* what;
        Call call;
        bool change;
    } cases[] = {{"a stop's fade-out", Call::FadeWrite, false},
                 {"a change", Call::RewriteWrite, true}};
    device.fadeMs = pellitra::kDefaultFadeMs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (OnPipeWire())
            pellitra::failpoint::FailNext(Call::NativeOpen);
        ASSERT_EQ(PrepareDevice(device), "0");
        FillPattern(buf.get(), kBufferSize, 79);
        ASSERT_EQ(GenFreq(), "0");
        SleepMs(300);
        pellitra::failpoint::FailNext(c.call);
        if (c.change) {
            pellitra::FillChannel(pellitra::Channel::Left, 700, 0, 90);
            SleepMs(100);
            EXPECT_EQ(FirstSound(Record(300)), npos) << "the tone played on after the change";
        }
        EXPECT_EQ(StopGen(), "Can't stop device.");
        SleepMs(100);
        EXPECT_EQ(FirstSound(Record(300)), npos) << "the tone played on after a failed stop";
        EXPECT_EQ(GenFreq(), "0");
        SleepMs(200);
        EXPECT_NE(FirstSound(Record(300)), npos) << "silent after the failed stop";
        EXPECT_EQ(CloseDevice(), "0");
    }
}

// A start whose first write the server does not take is no start: it says
// so and nothing of it is heard, not even a fade-out; the next start plays.
// Only the PulseAudio protocol's engine writes its start ahead.
TEST_F(EngineTest, StartNotWrittenFailsTheStart) {
    device.fadeMs = pellitra::kDefaultFadeMs;
    if (OnPipeWire())
        pellitra::failpoint::FailNext(Call::NativeOpen);
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), kBufferSize, 83);
    pellitra::failpoint::FailNext(Call::StartWrite);
    EXPECT_EQ(GenFreq(), "Can't write  data to device.");
    EXPECT_EQ(FirstSound(Record(300)), npos) << "a start that failed was heard";
    EXPECT_EQ(GenFreq(), "0");
    SleepMs(200);
    EXPECT_NE(FirstSound(Record(300)), npos) << "silent after the failed start";
    EXPECT_EQ(CloseDevice(), "0");
}

} // namespace
