// Drives the real main window for the performance figures.
//   pellitra_drive play SECONDS
//       shows the window, presses Start, plays, presses Stop, closes.
//   pellitra_drive heard CHANGES
//       plays, types a new frequency into a box and presses Return, CHANGES
//       times, and finds each change in a stamped recording of the sink:
//       the time from the key to the first frame that leaves the old loop
//       and follows the new one, as the sink plays it.
//   pellitra_drive started STARTS
//       Return on the focused Start button, Stop between: from the key to
//       the first sound, as the sink plays it.
//   Both also give the sink's latency meanwhile, from the server's timing.
//   pellitra_drive bus CHANGES
//       as heard, but each new frequency is a SetTone call on the session
//       bus from a client connection of this process: from the call to the
//       first frame that follows the new loop, and that frame against the
//       time the Changed signal said it was due. Needs a session bus.
//   pellitra_drive steps STEPS
//       a command-line session of STEPS steps of 200 ms on the left channel,
//       started by --start: when each step is heard at the sink against when
//       it fell due (Start plus the dwells before it).
//   pellitra_drive duration MS
//       a session with --start --duration=MS: the sound at the sink from its
//       first frame to the fade-out's start, and to its last frame.
//   pellitra_drive sox-duration MS
//       the same span for SoX's `play -n synth SECONDS sine 440`.
//   pellitra_drive soak SECONDS [--fill]
//       plays while changing one setting 100 times a second, then checks
//       underruns, memory growth and that the sink plays the last settings.
// Lines on stdout ("shown <ns>", "playing", "key value") are read by
// scripts/perf.sh. Needs a server: run it under scripts/sound-server.sh.
// PELLITRA_PERF_BITS=16 plays at 16 bits, as --bits=16 does; the modes that
// compare the sink with the block (heard, started, soak) read 8 bits only.
#include "audio/device.h"
#include "platform/appinfo.h"
#include "synth/buffer.h"
#include "synth/units.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"
#include "ui/bus.h"
#include "ui/mform.h"
#include "ui/session.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The Changed signals a client hears: the right frequency and when_ns.
class ChangedHeard : public QObject {
    Q_OBJECT
public:
    std::vector<std::pair<double, long long>> heard;
public slots:
    void Got(const QDBusMessage& m) {
        heard.emplace_back(m.arguments().value(1).toDouble(), m.arguments().value(2).toLongLong());
    }
};

namespace {

using pellitra::kBufferSize;

long long RealtimeNs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long VmRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs the event loop as the program does: blocked until something happens.
void RunFor(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

QPushButton* StartButton(TMForm& form) {
    return form.findChild<QPushButton*>("StartButton");
}

// One channel's settings as slider positions.
struct Settings {
    int frequency = 1000;
    int phase = 0;
    int volume = 63;
};

// The sliders of each channel, by the channel the bytes belong to.
constexpr std::array<std::array<const char*, 3>, 2> kSliders{{
    {"RFreqTrackBar", "RPhaseTrackBar", "RAmplitudeTrackBar"}, // left: even bytes
    {"LFreqTrackBar", "LPhaseTrackBar", "LAmplitudeTrackBar"}, // right: odd bytes
}};

void Fill(std::span<unsigned char> block, pellitra::Channel channel, const Settings& s) {
    pellitra::FillChannel(block, channel, s.frequency, s.phase * pellitra::kPhaseUnit, s.volume);
}

// One change of one setting: through its slider (the handler fills and
// repaints) or, with --fill, the fill alone.
class Changer {
public:
    Changer(TMForm& form, bool throughSliders) : form(form), throughSliders(throughSliders) {}

    void Step() {
        const int channel = static_cast<int>(count % 2);
        const int which = static_cast<int>((count / 2) % 3);
        Settings& s = settings[channel];
        const unsigned k = count * 2654435761u;
        int value = 0;
        switch (which) {
        case 0:
            value = s.frequency = 20 + static_cast<int>(k % 19000);
            break;
        case 1:
            value = s.phase = static_cast<int>(k % 1001);
            break;
        default:
            value = s.volume = 1 + static_cast<int>(k % 126);
            break;
        }
        if (throughSliders) {
            if (auto* slider = form.findChild<QSlider*>(kSliders[channel][which]))
                slider->setValue(value);
        } else {
            Fill(std::span(buf.get(), kBufferSize), static_cast<pellitra::Channel>(channel), s);
        }
        ++count;
    }

    unsigned Count() const { return count; }
    const Settings& Last(int channel) const { return settings[channel]; }

private:
    TMForm& form;
    bool throughSliders;
    unsigned count = 0;
    std::array<Settings, 2> settings{};
};

// The block the last settings give, computed away from the playing one.
std::vector<unsigned char> Expected(const Changer& changer) {
    std::vector<unsigned char> block(kBufferSize);
    Fill(block, pellitra::Channel::Left, changer.Last(0));
    Fill(block, pellitra::Channel::Right, changer.Last(1));
    return block;
}

int Play(TMForm& form, int seconds) {
    QTest::mouseClick(StartButton(form), Qt::LeftButton);
    if (StartButton(form)->text() != QLatin1String("Stop")) {
        Say("error start failed: " + ErrTxt);
        return 1;
    }
    Say("playing");
    RunFor(seconds * 1000);
    WaveOutStats stats;
    waveOutGetStats(ghwo, &stats);
    Say("underflows " + std::to_string(stats.underflows));
    Say("ahead_us " + std::to_string(stats.aheadUsec));
    Say("sink_us " + std::to_string(stats.sinkUsec));
    Say("tlength_bytes " + std::to_string(stats.tlengthBytes));
    Say("rss_kb " + std::to_string(VmRssKb()));
    QTest::mouseClick(StartButton(form), Qt::LeftButton);
    return 0;
}

int Soak(TMForm& form, int seconds, bool throughSliders) {
    QTest::mouseClick(StartButton(form), Qt::LeftButton);
    if (StartButton(form)->text() != QLatin1String("Stop")) {
        Say("error start failed: " + ErrTxt);
        return 1;
    }
    Say("playing");
    Changer changer(form, throughSliders);
    // Warm up: the first changes settle allocations that then stay.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] { changer.Step(); });
    tick.start(10);
    RunFor(2000);
    const long rssBefore = VmRssKb();
    WaveOutStats before;
    waveOutGetStats(ghwo, &before);
    const unsigned changesBefore = changer.Count();
    QElapsedTimer clock;
    clock.start();
    RunFor(seconds * 1000);
    const double elapsed = static_cast<double>(clock.elapsed()) / 1000.0;
    tick.stop();
    const long rssAfter = VmRssKb();
    WaveOutStats after;
    waveOutGetStats(ghwo, &after);

    // Every byte is played again within a second; then listen for a second.
    RunFor(1200);
    const auto heard = pellitra::test::Record(1400);
    const auto expected = Expected(changer);
    const bool bufferIsLast = std::memcmp(buf.get(), expected.data(), kBufferSize) == 0;
    const std::size_t first = pellitra::test::FirstSound(heard);
    const bool sinkPlaysLast =
        first != pellitra::test::npos &&
        pellitra::test::FindInLoop(heard, first, expected.data(), kBufferSize,
                                   std::min(heard.size() - first, kBufferSize / 2)) !=
            pellitra::test::npos;

    const unsigned changes = changer.Count() - changesBefore;
    Say("mode " + std::string(throughSliders ? "sliders" : "fill"));
    Say("seconds " + std::to_string(elapsed));
    Say("changes " + std::to_string(changes));
    Say("changes_per_s " + std::to_string(changes / elapsed));
    Say("underflows " + std::to_string(after.underflows - before.underflows));
    Say("rss_before_kb " + std::to_string(rssBefore));
    Say("rss_after_kb " + std::to_string(rssAfter));
    Say("rss_growth_kb " + std::to_string(rssAfter - rssBefore));
    Say("buffer_is_last_settings " + std::string(bufferIsLast ? "yes" : "no"));
    Say("sink_plays_last_settings " + std::string(sinkPlaysLast ? "yes" : "no"));
    QTest::mouseClick(StartButton(form), Qt::LeftButton);
    const bool ok = after.underflows == before.underflows && rssAfter - rssBefore < 1024 &&
                    bufferIsLast && sinkPlaysLast;
    Say(ok ? "soak ok" : "soak FAILED");
    return ok ? 0 : 1;
}

// The least, the median and the most of a figure, each on a line of its own.
void SayFigures(const std::string& name, std::vector<double> values) {
    if (values.empty())
        return;
    std::sort(values.begin(), values.end());
    Say(name + "_min_ms " + std::to_string(values.front()));
    Say(name + "_median_ms " + std::to_string(values[values.size() / 2]));
    Say(name + "_max_ms " + std::to_string(values.back()));
}

// The sink's latency now, from the server's own timing of our stream.
double SinkLatencyMs() {
    WaveOutStats stats;
    waveOutGetStats(ghwo, &stats);
    return static_cast<double>(stats.sinkUsec) / 1000.0;
}

// Where the recording leaves the old block for the new one, searched from
// `from` (a frame that still plays the old); npos when it never does. The
// change glides in over the fade, after which the new block is exact.
std::size_t ChangeFrame(const std::vector<unsigned char>& rec, std::size_t from,
                        const std::vector<unsigned char>& before,
                        const std::vector<unsigned char>& after) {
    const std::size_t glide =
        std::size_t{pellitra::kDefaultFadeMs} * pellitra::kSampleRate / 1000 * 2;
    using pellitra::test::npos;
    constexpr std::size_t kWindow = 400;
    std::size_t i = from * 2;
    if (i + kWindow > rec.size())
        return npos;
    std::size_t pos = pellitra::test::FindInLoop(rec, i, before.data(), kBufferSize, kWindow);
    if (pos == npos)
        return npos;
    for (; i < rec.size(); ++i, pos = (pos + 1) % kBufferSize) {
        if (rec[i] == before[pos])
            continue;
        const std::size_t frame = i / 2;
        const std::size_t at = (pos - i % 2) % kBufferSize;
        for (std::size_t k = glide; k < glide + kWindow && frame * 2 + k < rec.size(); ++k)
            if (rec[frame * 2 + k] != after[(at + k) % kBufferSize])
                return npos;
        return frame;
    }
    return npos;
}

int Heard(TMForm& form, int changes) {
    // Recording first: it is ready once the sink runs at our stream's
    // latency, and a start before that is heard late.
    pellitra::test::StampedRecording rec;
    QTest::mouseClick(StartButton(form), Qt::LeftButton);
    if (StartButton(form)->text() != QLatin1String("Stop")) {
        Say("error start failed: " + ErrTxt);
        return 1;
    }
    RunFor(1500);
    auto* box = form.findChild<QLineEdit*>("LFreqEdit");
    if (box == nullptr)
        return 1;
    struct Change {
        long long keyNs;
        std::vector<unsigned char> before, after;
    };
    std::vector<Change> made;
    std::vector<double> sinkLatency;
    for (int k = 0; k < changes; ++k) {
        Change c;
        c.before.assign(buf.get(), buf.get() + kBufferSize);
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(k % 2 == 0 ? 1500 + k : 1000 + k));
        c.keyNs = pellitra::test::MonotonicNs();
        QTest::keyClick(box, Qt::Key_Return);
        c.after.assign(buf.get(), buf.get() + kBufferSize);
        made.push_back(std::move(c));
        RunFor(300 + (k * 137) % 400);
        sinkLatency.push_back(SinkLatencyMs());
    }
    RunFor(300);
    rec.Stop();
    QTest::mouseClick(StartButton(form), Qt::LeftButton);

    std::vector<double> heard;
    int lost = 0;
    for (const Change& c : made) {
        const std::size_t from = rec.FrameAt(c.keyNs - 50000000LL);
        const std::size_t frame = ChangeFrame(rec.Data(), from, c.before, c.after);
        if (frame == pellitra::test::npos) {
            ++lost;
            Say("not_found_at_ms " +
                std::to_string(static_cast<double>(rec.FrameTimeNs(from) - made.front().keyNs) /
                               1e6));
            continue;
        }
        const double ms = static_cast<double>(rec.FrameTimeNs(frame) - c.keyNs) / 1e6;
        heard.push_back(ms);
        Say("heard_ms " + std::to_string(ms));
    }
    Say("changes " + std::to_string(made.size()));
    Say("not_found " + std::to_string(lost));
    SayFigures("heard", heard);
    SayFigures("sink_latency", sinkLatency);
    return lost == 0 ? 0 : 1;
}

int BusHeard(TMForm& form, int changes) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        Say("error no session bus");
        return 1;
    }
    pellitra::StatusRoute route;
    pellitra::Session session(form, pellitra::SessionOptions());
    const pellitra::Bus bus(form, session, route, pellitra::kDefaultFadeMs);
    QDBusConnection client =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("client"));
    ChangedHeard told;
    const QString id = bus.Name();
    const QString path = QLatin1Char('/') + QString(id).replace(QLatin1Char('.'), u'/');
    const QString interface = QString::fromUtf8(pellitra::kAppId) + QLatin1Char('1');
    client.connect(id, path, interface, QStringLiteral("Changed"), &told, SLOT(Got(QDBusMessage)));
    const auto call = [&](const QString& method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(id, path, interface, method);
        m.setArguments(args);
        return client.call(m, QDBus::BlockWithGui, 5000).type() == QDBusMessage::ReplyMessage;
    };

    pellitra::test::StampedRecording rec;
    if (!call(QStringLiteral("Start"), {})) {
        Say("error start failed: " + ErrTxt);
        return 1;
    }
    RunFor(1500);
    struct Change {
        double hz;
        long long callNs;
        double replyMs;
        std::vector<unsigned char> before, after;
    };
    std::vector<Change> made;
    std::vector<double> sinkLatency;
    for (int k = 0; k < changes; ++k) {
        Change c;
        c.hz = k % 2 == 0 ? 1500 + k : 1000 + k;
        c.before.assign(buf.get(), buf.get() + kBufferSize);
        c.callNs = pellitra::test::MonotonicNs();
        if (!call(QStringLiteral("SetTone"), {QStringLiteral("right"), QString::number(c.hz)}))
            return 1;
        c.replyMs = static_cast<double>(pellitra::test::MonotonicNs() - c.callNs) / 1e6;
        c.after.assign(buf.get(), buf.get() + kBufferSize);
        made.push_back(std::move(c));
        RunFor(300 + (k * 137) % 400);
        sinkLatency.push_back(SinkLatencyMs());
    }
    RunFor(300);
    rec.Stop();
    call(QStringLiteral("Stop"), {});

    std::vector<double> heard, replies, promise;
    int lost = 0;
    for (const Change& c : made) {
        replies.push_back(c.replyMs);
        const std::size_t from = rec.FrameAt(c.callNs - 50000000LL);
        const std::size_t frame = ChangeFrame(rec.Data(), from, c.before, c.after);
        if (frame == pellitra::test::npos) {
            ++lost;
            continue;
        }
        const long long at = rec.FrameTimeNs(frame);
        heard.push_back(static_cast<double>(at - c.callNs) / 1e6);
        // Each frequency is set once in the run: its Changed is its own.
        for (const auto& [hz, when] : told.heard)
            if (hz == c.hz)
                promise.push_back(static_cast<double>(at - when) / 1e6);
    }
    Say("changes " + std::to_string(made.size()));
    Say("not_found " + std::to_string(lost));
    Say("changed_signals " + std::to_string(told.heard.size()));
    SayFigures("bus_heard", heard);
    SayFigures("bus_reply", replies);
    SayFigures("heard_after_due", promise);
    SayFigures("sink_latency", sinkLatency);
    return lost == 0 ? 0 : 1;
}

// Return pressed on the focused Start button, from the key to the first
// sound at the sink, Start and Stop in turn; a stop's fade has ended before
// the next start.
int Started(TMForm& form, int starts) {
    QPushButton* button = StartButton(form);
    button->setFocus();
    pellitra::test::StampedRecording rec;
    RunFor(500);
    std::vector<long long> keys;
    std::vector<double> sinkLatency;
    for (int k = 0; k < starts; ++k) {
        keys.push_back(pellitra::test::MonotonicNs());
        QTest::keyClick(button, Qt::Key_Return);
        if (button->text() != QLatin1String("Stop")) {
            Say("error start failed: " + ErrTxt);
            return 1;
        }
        RunFor(300 + (k * 37) % 100);
        sinkLatency.push_back(SinkLatencyMs());
        QTest::keyClick(button, Qt::Key_Return);
        RunFor(300);
    }
    rec.Stop();
    std::vector<double> heard;
    int lost = 0;
    const auto& data = rec.Data();
    for (const long long key : keys) {
        std::size_t frame = rec.FrameAt(key - 50000000LL);
        while (frame * 2 + 1 < data.size() && data[frame * 2] == 0x80 &&
               data[frame * 2 + 1] == 0x80)
            ++frame;
        if (frame * 2 + 1 >= data.size()) {
            ++lost;
            continue;
        }
        const double ms = static_cast<double>(rec.FrameTimeNs(frame) - key) / 1e6;
        heard.push_back(ms);
        Say("started_ms " + std::to_string(ms));
    }
    Say("starts " + std::to_string(keys.size()));
    Say("not_found " + std::to_string(lost));
    SayFigures("started", heard);
    SayFigures("sink_latency", sinkLatency);
    return lost == 0 ? 0 : 1;
}

// A session as the command line gives it, run to its end on the window.
bool RunSession(TMForm& form, pellitra::Session& session) {
    QEventLoop loop;
    QObject::connect(&session, &pellitra::Session::RanOut, &loop, &QEventLoop::quit);
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    session.Open();
    session.Shown();
    if (!form.Playing()) {
        Say("error start failed: " + ErrTxt);
        return false;
    }
    loop.exec();
    return !form.Playing();
}

int Steps(TMForm& form, int steps) {
    pellitra::SessionOptions options;
    options.start = true;
    options.steps.channels = pellitra::StepChannels::Left;
    options.steps.dwell = std::chrono::milliseconds(200);
    for (int k = 0; k < steps; ++k)
        options.steps.steps.push_back({double(k % 2 == 0 ? 1000 + k : 1500 + k), std::nullopt});
    std::vector<std::vector<unsigned char>> blocks;
    for (const pellitra::Step& step : options.steps.steps) {
        std::vector<unsigned char> block(buf.get(), buf.get() + kBufferSize);
        pellitra::FillChannel(block, pellitra::Channel::Left, step.frequencyHz, 0, 63);
        blocks.push_back(std::move(block));
    }
    pellitra::test::StampedRecording rec;
    pellitra::Session session(form, options);
    std::vector<long long> enteredNs;
    QObject::connect(&session, &pellitra::Session::StepStarted,
                     [&enteredNs] { enteredNs.push_back(pellitra::test::MonotonicNs()); });
    if (!RunSession(form, session))
        return 1;
    RunFor(300);
    rec.Stop();
    const long long startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(session.StartedAt().time_since_epoch())
            .count();
    std::vector<double> late, entered, keyToSink;
    int lost = 0;
    for (std::size_t k = 1; k < blocks.size(); ++k) {
        const long long dueNs = startNs + static_cast<long long>(k) * 200000000LL;
        if (k < enteredNs.size())
            entered.push_back(static_cast<double>(enteredNs[k] - dueNs) / 1e6);
        const std::size_t from = rec.FrameAt(dueNs - 50000000LL);
        const std::size_t frame = ChangeFrame(rec.Data(), from, blocks[k - 1], blocks[k]);
        if (frame == pellitra::test::npos) {
            ++lost;
            continue;
        }
        late.push_back(static_cast<double>(rec.FrameTimeNs(frame) - dueNs) / 1e6);
        if (k < enteredNs.size())
            keyToSink.push_back(static_cast<double>(rec.FrameTimeNs(frame) - enteredNs[k]) / 1e6);
        Say("step_late_ms " + std::to_string(late.back()));
    }
    Say("steps " + std::to_string(blocks.size() - 1));
    Say("not_found " + std::to_string(lost));
    if (late.size() >= 20) {
        const auto mean = [](auto from, auto to) {
            double sum = 0;
            for (auto i = from; i != to; ++i)
                sum += *i;
            return sum / static_cast<double>(to - from);
        };
        Say("first10_mean_ms " + std::to_string(mean(late.begin(), late.begin() + 10)));
        Say("last10_mean_ms " + std::to_string(mean(late.end() - 10, late.end())));
    }
    SayFigures("step_late", late);
    SayFigures("step_entered", entered);
    SayFigures("step_entered_to_sink", keyToSink);
    SayFigures("sink_latency", {SinkLatencyMs()});
    return lost == 0 ? 0 : 1;
}

// From the first sound to the last, and to where the tone leaves the block
// (the fade-out's start) when a block is given.
void SaySpan(const std::vector<unsigned char>& data, const unsigned char* block) {
    const std::size_t first = pellitra::test::FirstSound(data);
    if (first == pellitra::test::npos) {
        Say("error no sound");
        return;
    }
    std::size_t last = data.size();
    while (last > first && data[last - 1] == 0x80)
        --last;
    Say("sound_ms " + std::to_string(static_cast<double>(last - first) / 88.2));
    if (block == nullptr)
        return;
    const std::size_t ramp = std::size_t{pellitra::kDefaultFadeMs} * 88;
    const std::size_t zero = pellitra::test::ByteZero(data, block, kBufferSize, ramp);
    if (zero == pellitra::test::npos) {
        Say("error the block is not what played");
        return;
    }
    std::size_t end = zero + ramp;
    while (end < data.size() && data[end] == block[(end - zero) % kBufferSize])
        ++end;
    Say("until_fade_out_ms " + std::to_string(static_cast<double>(end - zero) / 88.2));
}

int Duration(TMForm& form, int ms) {
    pellitra::SessionOptions options;
    options.start = true;
    options.duration = std::chrono::milliseconds(ms);
    const std::vector<unsigned char> block(buf.get(), buf.get() + kBufferSize);
    pellitra::test::StampedRecording rec;
    pellitra::Session session(form, options);
    long long stopNs = 0;
    QObject::connect(&form, &TMForm::PlayingChanged, [&stopNs](bool playing) {
        if (!playing)
            stopNs = pellitra::test::MonotonicNs();
    });
    const long long keyNs = pellitra::test::MonotonicNs();
    if (!RunSession(form, session))
        return 1;
    RunFor(300);
    rec.Stop();
    const std::size_t first = pellitra::test::FirstSound(rec.Data());
    if (first != pellitra::test::npos) {
        const long long startNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                      session.StartedAt().time_since_epoch())
                                      .count();
        Say("start_key_to_sink_ms " +
            std::to_string(static_cast<double>(rec.FrameTimeNs(first / 2) - keyNs) / 1e6));
        Say("start_returned_ms " + std::to_string(static_cast<double>(startNs - keyNs) / 1e6));
        Say("stop_returned_after_start_ms " +
            std::to_string(static_cast<double>(stopNs - startNs) / 1e6));
    }
    SaySpan(rec.Data(), block.data());
    return 0;
}

int SoxDuration(int ms) {
    pellitra::test::MonitorRecording rec;
    pellitra::test::SleepMs(300);
    const std::string play = "play -q -n synth " + std::to_string(ms / 1000.0) + " sine 440";
    if (std::system(play.c_str()) != 0) {
        Say("error " + play + " failed");
        return 1;
    }
    pellitra::test::SleepMs(300);
    SaySpan(rec.Stop(), nullptr);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const bool throughSliders = !(argc > 3 && std::strcmp(argv[3], "--fill") == 0);
    const std::vector<std::string> modes = {"play",  "soak",     "heard",        "started",
                                            "steps", "duration", "sox-duration", "bus"};
    if (std::find(modes.begin(), modes.end(), mode) == modes.end() || seconds <= 0) {
        std::fprintf(stderr, "usage: pellitra_drive play|soak SECONDS [--fill] | heard CHANGES | "
                             "started STARTS | steps STEPS | duration MS | sox-duration MS | "
                             "bus CHANGES\n");
        return 2;
    }
    if (mode == "sox-duration")
        return SoxDuration(seconds);
    QApplication::setApplicationName(QStringLiteral("Pellitra"));
    // The window as the program makes it, at the default fade, and at the
    // sample size that scripts/perf.sh asks for.
    DeviceSettings device;
    if (const char* bits = std::getenv("PELLITRA_PERF_BITS"))
        device.bits = std::atoi(bits);

    auto form =
        std::make_unique<TMForm>(nullptr, TMForm::CreateFailureNote{}, TMForm::StatusDisplay{},
                                 pellitra::Formula::Design, device);
    if (form->CreateFailed()) {
        Say("error " + ErrTxt);
        return 1;
    }
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get()))
        return 1;
    Say("shown " + std::to_string(RealtimeNs()));
    Say("rss_shown_kb " + std::to_string(VmRssKb()));

    const int rc = mode == "play"       ? Play(*form, seconds)
                   : mode == "heard"    ? Heard(*form, seconds)
                   : mode == "bus"      ? BusHeard(*form, seconds)
                   : mode == "started"  ? Started(*form, seconds)
                   : mode == "steps"    ? Steps(*form, seconds)
                   : mode == "duration" ? Duration(*form, seconds)
                                        : Soak(*form, seconds, throughSliders);
    form->close();
    return rc;
}

#include "drive.moc"
