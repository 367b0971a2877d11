// The sound server misbehaves: it stops answering, it dies while we play, it
// is not there at all. Runs alone against a server of its own (label fault),
// in this order, because the last cases kill that server.
#include "audio/device.h"
#include "synth/buffer.h"
#include "tests/support/loop_walk.h"
#include "tests/support/program.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"
#include "tests/support/window_fixture.h"
#include "waveout/engine.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace pellitra::test;

namespace {

// A no-hang check, not a speed goal: every wait inside is bounded by seconds.
constexpr auto kBound = std::chrono::seconds(10);

pid_t PidIn(const char* variable) {
    const char* file = std::getenv(variable);
    std::ifstream in(file ? file : "");
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// The process our stream plays through; a restart gives it a new pid.
pid_t ServerPid() {
    return PidIn("PELLITRA_TEST_SERVER_PIDFILE");
}

// The process that answers the PulseAudio protocol: the same as the server
// on PulseAudio, pipewire-pulse on PipeWire.
pid_t PulsePid() {
    return PidIn("PELLITRA_TEST_PULSE_PIDFILE");
}

// Kills what is left of the server and starts it again, as a user would.
bool RestartServer() {
    const char* command = std::getenv("PELLITRA_TEST_SERVER_RESTART");
    return command != nullptr && std::system(command) == 0;
}

// Runs a device call and checks it returned within the bound.
std::string Bounded(const char* what, const std::function<std::string()>& call) {
    const auto began = std::chrono::steady_clock::now();
    std::string text = call();
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_LT(took, kBound) << what << " hangs on the server";
    return text;
}

class FaultTest : public ::testing::Test {
protected:
    // The walks compare every byte from byte 0: the bare device, unramped.
    void SetUp() override {
        if (!HaveTestServer() || ServerPid() <= 0)
            GTEST_SKIP() << "needs the private server of scripts/sound-server.sh";
    }
    void TearDown() override {
        kill(ServerPid(), SIGCONT);
        kill(PulsePid(), SIGCONT);
        if (buf)
            CloseDevice();
    }
    // Closes what a failed CloseDevice had to leave open.
    static void Release(HWAVEOUT hwo) {
        waveOutReset(hwo);
        EXPECT_EQ(waveOutClose(hwo), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutOpenCount(), 0);
    }

    const DeviceSettings device{.fadeMs = 0};
};

// The window playing when the server goes: it says so, on the terminal alone,
// and plays again through the same window once the server is back. Its cases
// come first and leave a server running for the device's cases.
class FaultWindowTest : public WindowFixture {
protected:
    FaultWindowTest() : WindowFixture(QLocale::c(), When::OnCreate) {}
    // The walk compares every byte from byte 0: the bare device, unramped.
    void SetUp() override {
        if (!HaveTestServer() || ServerPid() <= 0)
            GTEST_SKIP() << "needs the private server of scripts/sound-server.sh";
        device.fadeMs = 0;
        WindowFixture::SetUp();
        Create();
        start = Child<QPushButton>("StartButton");
    }
    void TearDown() override {
        WindowFixture::TearDown();
        // A case that stopped half-way leaves the server to the next one.
        if (kill(ServerPid(), 0) != 0)
            RestartServer();
    }

    // Playing, then the server killed; what the terminal got from then on
    // is in `said` once Said() is called.
    void PlayThenKillServer() {
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_EQ(start->text(), "Stop");
        QTest::qWait(300);
        ::testing::internal::CaptureStderr();
        ASSERT_EQ(kill(ServerPid(), SIGKILL), 0);
    }
    std::string Said() { return ::testing::internal::GetCapturedStderr(); }

    static constexpr const char* kLine =
        "pellitra: the sound server went away; Start plays again once it is back\n";
    QPushButton* start = nullptr;
};

TEST_F(FaultWindowTest, ServerGoneWhilePlayingShowsStartAndPlaysOnceBack) {
    PlayThenKillServer();
    const bool noticed = QTest::qWaitFor([this] { return start->text() == "Start"; }, 1000);
    EXPECT_EQ(Said(), kLine);
    EXPECT_TRUE(noticed) << "still \"Stop\" a second after the server went away";
    ExpectNoMessages();

    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(messages, QStringList{"Can't reset device."}) << "Start while the server is gone";
    EXPECT_EQ(start->text(), "Start");
    messages.clear();

    ASSERT_TRUE(RestartServer());
    MonitorRecording rec;
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(start->text(), "Stop");
    QTest::qWait(1500);
    const LoopWalk walk = WalkLoop(rec.Stop(), buf.get(), pellitra::kBufferSize);
    ASSERT_NE(walk.start, npos) << "silent once the server was back";
    EXPECT_EQ(walk.start, 0u);
    EXPECT_GT(walk.followed, pellitra::kBufferSize);
    EXPECT_EQ(walk.dropouts, 0);
    EXPECT_EQ(walk.changedBytes, 0);
    EXPECT_EQ(start->text(), "Stop") << "a server that is back is not lost";
    ExpectNoMessages();
}

// Stop pressed before the window has looked: the tone has stopped already.
TEST_F(FaultWindowTest, StopAfterTheServerWentIsNoFailure) {
    PlayThenKillServer();
    SleepMs(300); // no events: the window has not looked yet
    ASSERT_EQ(start->text(), "Stop");
    form->StartButtonClick(start);
    EXPECT_EQ(start->text(), "Start");
    QTest::qWait(500);
    EXPECT_EQ(Said(), kLine);
    ExpectNoMessages();
    EXPECT_EQ(ErrTxt, "0");
    ASSERT_TRUE(RestartServer());
}

// A run with --quit has nobody to press Start again: the loss is its one
// line, and the program ends with status 1 instead of waiting forever.
TEST_F(FaultTest, ServerGoneInARunThatQuitsEndsItWithStatusOne) {
    Program run(PELLITRA_BINARY, {"--start", "--duration=60s", "--quit"});
    ASSERT_TRUE(run.Started());
    SleepMs(1500);
    ASSERT_EQ(run.Wait(0), -1) << run.Errors();
    ASSERT_EQ(kill(ServerPid(), SIGKILL), 0);
    EXPECT_EQ(run.Wait(5000), 1);
    EXPECT_EQ(run.Errors(),
              "pellitra: the sound server went away; Start plays again once it is back\n");
    ASSERT_TRUE(RestartServer());
}

TEST_F(FaultTest, ServerThatStopsAnsweringHangsNothing) {
    ASSERT_EQ(StartTone(device), "0");
    SleepMs(200);
    const HWAVEOUT stale = ghwo;

    ASSERT_EQ(kill(ServerPid(), SIGSTOP), 0);
    EXPECT_EQ(Bounded("GenFreq", GenFreq), "Can't reset device.");
    EXPECT_EQ(Bounded("StopGen", StopGen), "Can't stop device.");
    EXPECT_EQ(Bounded("CloseDevice", CloseDevice), "Can't close device.");
    EXPECT_FALSE(buf);
    EXPECT_EQ(Bounded("PrepareDevice", [this] { return PrepareDevice(device); }),
              "Can't open device.");
    EXPECT_FALSE(buf);
    EXPECT_EQ(waveOutOpenCount(), 1) << "only the device that could not be closed";
    ASSERT_EQ(kill(ServerPid(), SIGCONT), 0);

    Release(stale);
    // The server answers again: a new device plays.
    MonitorRecording rec;
    ASSERT_EQ(StartTone(device, 440, 100), "0");
    SleepMs(500);
    EXPECT_NE(FirstSound(rec.Stop()), npos) << "silent after the server resumed";
    EXPECT_EQ(CloseDevice(), "0");
}

// The PulseAudio-protocol server is there but slow to answer: it is waited
// for within the bound and never passed over for PipeWire's own socket,
// which on a PulseAudio desktop may be a daemon with no sink at all.
TEST_F(FaultTest, SlowPulseAudioServerIsWaitedForNotPassedOver) {
    using pellitra::waveout::kOpenTimeout;
    using std::chrono::milliseconds;
    // pipewire-pulse says it is PipeWire, whose own stream then plays.
    const std::string engine = OnPipeWire() ? "pipewire" : "pulseaudio";
    struct Case {
        const char* what;
        milliseconds stopped; // 0: for the whole open
        const char* text;
    };
    const Case cases[] = {
        {"resumed within the bound", milliseconds(1000), "0"},
        {"stopped past the bound", milliseconds(0), "Can't open device."},
    };
    ASSERT_GT(PulsePid(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(kill(PulsePid(), SIGSTOP), 0);
        std::thread resume;
        if (c.stopped.count() > 0)
            resume = std::thread([&c] {
                std::this_thread::sleep_for(c.stopped);
                kill(PulsePid(), SIGCONT);
            });
        const auto began = std::chrono::steady_clock::now();
        const std::string text = Bounded("PrepareDevice", [this] { return PrepareDevice(device); });
        const auto took = std::chrono::steady_clock::now() - began;
        if (resume.joinable())
            resume.join();
        ASSERT_EQ(kill(PulsePid(), SIGCONT), 0);
        EXPECT_EQ(text, c.text);
        EXPECT_GE(took, c.stopped.count() > 0 ? c.stopped : kOpenTimeout)
            << "did not wait for the server";
        if (text == "0") {
            WaveOutStats stats;
            ASSERT_EQ(waveOutGetStats(ghwo, &stats), MMSYSERR_NOERROR);
            EXPECT_EQ(stats.engine, engine);
            EXPECT_EQ(CloseDevice(), "0");
        } else {
            // What start-up names on the terminal.
            const WaveOutTried tried = waveOutLastTried();
            EXPECT_EQ(tried.pulse, std::vector<std::string>{std::getenv("PULSE_SERVER")});
            EXPECT_EQ(tried.pulseAnswer, WaveOutTried::Answer::Silent);
            EXPECT_TRUE(tried.pipeWire.empty()) << "PipeWire was tried at " << tried.pipeWire[0];
        }
        EXPECT_EQ(waveOutOpenCount(), 0);
    }
}

// The user restarts the sound server while a tone plays: while it is gone the
// calls fail, and once it is back the next Start plays through the same handle.
TEST_F(FaultTest, ServerRestartedThenStartPlaysAgain) {
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), pellitra::kBufferSize, 23);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(300);
    const HWAVEOUT handle = ghwo;

    ASSERT_EQ(kill(ServerPid(), SIGKILL), 0);
    SleepMs(300);
    EXPECT_EQ(Bounded("StopGen", StopGen), "Can't stop device.");
    EXPECT_EQ(Bounded("GenFreq", GenFreq), "Can't reset device.");
    ASSERT_TRUE(RestartServer());

    MonitorRecording rec;
    EXPECT_EQ(Bounded("GenFreq", GenFreq), "0");
    SleepMs(1500);
    const auto data = rec.Stop();
    EXPECT_EQ(ghwo, handle);
    const LoopWalk walk = WalkLoop(data, buf.get(), pellitra::kBufferSize);
    ASSERT_NE(walk.start, npos) << "silent after the restart";
    EXPECT_EQ(walk.start, 0u) << "Start plays from the block's first byte";
    EXPECT_GT(walk.followed, pellitra::kBufferSize);
    EXPECT_EQ(walk.dropouts, 0);
    EXPECT_EQ(walk.changedBytes, 0);
    EXPECT_EQ(StopGen(), "0");
    EXPECT_EQ(CloseDevice(), "0");
    EXPECT_EQ(waveOutOpenCount(), 0);
}

// The server comes back but does not answer at first, so the new connection
// times out before its stream is made; once it answers, the next Start makes
// the stream and plays.
TEST_F(FaultTest, ReconnectThatTimedOutPlaysOnceTheServerAnswers) {
    ASSERT_EQ(PrepareDevice(device), "0");
    FillPattern(buf.get(), pellitra::kBufferSize, 29);
    ASSERT_EQ(GenFreq(), "0");
    SleepMs(300);

    ASSERT_EQ(kill(ServerPid(), SIGKILL), 0);
    ASSERT_TRUE(RestartServer());
    ASSERT_EQ(kill(ServerPid(), SIGSTOP), 0);
    EXPECT_EQ(Bounded("GenFreq", GenFreq), "Can't reset device.");
    ASSERT_EQ(kill(ServerPid(), SIGCONT), 0);

    MonitorRecording rec;
    EXPECT_EQ(Bounded("GenFreq", GenFreq), "0");
    SleepMs(1500);
    const LoopWalk walk = WalkLoop(rec.Stop(), buf.get(), pellitra::kBufferSize);
    ASSERT_NE(walk.start, npos) << "silent once the server answered";
    EXPECT_EQ(walk.start, 0u);
    EXPECT_EQ(walk.dropouts, 0);
    EXPECT_EQ(StopGen(), "0");
    EXPECT_EQ(CloseDevice(), "0");
}

TEST_F(FaultTest, ServerKilledWhilePlaying) {
    ASSERT_EQ(StartTone(device), "0");
    SleepMs(300);
    const HWAVEOUT stale = ghwo;

    ASSERT_EQ(kill(ServerPid(), SIGKILL), 0);
    SleepMs(300);
    // The synthesis keeps writing the block; nothing reads it any more.
    pellitra::FillChannel(pellitra::Channel::Right, 2000, 0, 63);
    EXPECT_EQ(Bounded("StopGen", StopGen), "Can't stop device.");
    EXPECT_EQ(Bounded("GenFreq", GenFreq), "Can't reset device.");
    EXPECT_EQ(Bounded("CloseDevice", CloseDevice), "Can't close device.");
    EXPECT_FALSE(buf);
    Release(stale);
}

// Runs after the kill: the server's socket is still there, nobody listens.
TEST_F(FaultTest, NoServerOpensNothing) {
    EXPECT_EQ(Bounded("PrepareDevice", [this] { return PrepareDevice(device); }),
              "Can't open device.");
    EXPECT_FALSE(buf);
    EXPECT_EQ(waveOutOpenCount(), 0);
    EXPECT_EQ(GenFreq(), "Can't reset device.");
    EXPECT_EQ(StopGen(), "Can't stop device.");
    EXPECT_EQ(CloseDevice(), "Can't close device.");
    EXPECT_EQ(waveOutOpenCount(), 0);
}

} // namespace
