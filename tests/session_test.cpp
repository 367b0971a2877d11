/*
 * Runs a Session against the real form and checks what the form then shows, plays and captures to
 * its table. Each case fills a SessionOptions and hands it to Begin, which opens the session; from
 * there the case clicks buttons, lets the event loop run, and reads back widgets, the sound block
 * and the count of RanOut signals. Tones are checked by building the same channel afresh with
 * FillChannel and comparing its bytes.
 */
#include "synth/buffer.h"
#include "synth/units.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"
#include "ui/session.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using pellitra::Channel;
using pellitra::kBufferSize;
using namespace std::chrono_literals;

namespace {

// Degrees become radians for FillChannel, so 90 is passed as pi/2. The channels alternate byte by
// byte, and a channel's numeric value is the offset of its first byte, so a stride of 2 picks out
// that channel alone.
std::vector<unsigned char> Expected(Channel ch, double frequency, double degrees, int amplitude) {
    std::vector<unsigned char> block(kBufferSize);
    pellitra::FillChannel(block, ch, frequency, degrees / 180.0 * pellitra::kPi, amplitude);
    std::vector<unsigned char> out;
    for (std::size_t i = static_cast<std::size_t>(ch); i < kBufferSize; i += 2)
        out.push_back(block[i]);
    return out;
}

// Reads buf at the same offsets as Expected, so the two vectors compare directly. buf must hold
// kBufferSize bytes by the time this is called.
std::vector<unsigned char> InBlock(Channel ch) {
    std::vector<unsigned char> out;
    for (std::size_t i = static_cast<std::size_t>(ch); i < kBufferSize; i += 2)
        out.push_back(buf[i]);
    return out;
}

// No step gets a dwell of its own, so the run's dwell applies to each. Channels and repeat keep
// their defaults unless the case sets them afterwards.
pellitra::StepRun Steps(std::vector<double> hz, pellitra::Duration dwell,
                        pellitra::CaptureAt capture = pellitra::CaptureAt::None) {
    pellitra::StepRun run;
    for (const double f : hz)
        run.steps.push_back({f, std::nullopt});
    run.dwell = dwell;
    run.capture = capture;
    return run;
}

class SessionTest : public pellitra::test::WindowFixture {
protected:
    // Takes the options by value, so a case can still read its own copy after the call. The spy is
    // attached before Open and Shown, so a RanOut sent during either is counted.
    void Begin(pellitra::SessionOptions options) {
        session = std::make_unique<pellitra::Session>(*form, std::move(options));
        ranOut = std::make_unique<QSignalSpy>(session.get(), &pellitra::Session::RanOut);
        session->Open();
        session->Shown();
    }
    // Undoes Begin in reverse order. The session must go before the base fixture's teardown, as it
    // was built on the form.
    void TearDown() override {
        ranOut.reset();
        session.reset();
        WindowFixture::TearDown();
    }
    QString Text(const char* box) { return Child<QLineEdit>(box)->text(); }
    QPushButton* Button(const char* name) { return Child<QPushButton>(name); }
    bool Playing() { return form->Playing(); }

    std::unique_ptr<pellitra::Session> session;
    std::unique_ptr<QSignalSpy> ranOut;
};

// The decibels shown are 20 log10 of the slider's level. 42 dB would need level 125.9, so 125 is
// set and the box reads 41.938; 30 dB falls between level 31 (29.83) and level 32 (30.10).
TEST_F(SessionTest, TonesAndLocksAreTypedAndClickedAsTheUserWould) {
    pellitra::SessionOptions options;
    options.left = {1000.5, 30.0, 90.0};
    options.right = {25000.0, 42.0, std::nullopt};
    options.lockFrequency = true;
    Begin(options);

    // Left: RFreqEdit, Edit2, RPhaseEdit; 30 dB is level 31, the step at or
    // below it, and the typed fraction plays with the level given.
    EXPECT_EQ(Text("RFreqEdit"), "1000.5");
    EXPECT_EQ(Child<QSlider>("RFreqTrackBar")->value(), 1000);
    EXPECT_EQ(Child<QSlider>("RAmplitudeTrackBar")->value(), 31);
    EXPECT_EQ(Text("RPhaseEdit"), "90");
    EXPECT_EQ(InBlock(Channel::Left), Expected(Channel::Left, 1000.5, 90, 31));
    // Right: the box keeps 25000 while the slider stops at 20000.
    EXPECT_EQ(Text("LFreqEdit"), "25000");
    EXPECT_EQ(Child<QSlider>("LFreqTrackBar")->value(), 20000);
    EXPECT_EQ(Child<QSlider>("LAmplitudeTrackBar")->value(), 125);
    EXPECT_EQ(Text("Edit1"), "41.9382002601611");
    EXPECT_EQ(InBlock(Channel::Right), Expected(Channel::Right, 25000, 0, 125));

    EXPECT_TRUE(form->FrequencyLock()->isChecked());
    EXPECT_FALSE(form->VolumeLock()->isChecked());
    EXPECT_FALSE(Playing()) << "nothing plays unless asked";
    ExpectNoMessages();
}

TEST_F(SessionTest, DurationPressesStopOnceAndAHandStopEndsIt) {
    pellitra::SessionOptions options;
    options.start = true;
    options.duration = 300ms;
    Begin(options);
    EXPECT_TRUE(Playing());
    QTRY_VERIFY_WITH_TIMEOUT(!Playing(), 3000);
    EXPECT_EQ(ranOut->count(), 1);

    // A Start after the run has ended plays on with no timer.
    Button("StartButton")->click();
    // Twice the duration, so a timer still running from the first run would have fired by now.
    QTest::qWait(600);
    EXPECT_TRUE(Playing());
    // The button toggles, so this click is a stop by hand, which must not count as running out.
    Button("StartButton")->click();
    EXPECT_EQ(ranOut->count(), 1);
    ExpectNoMessages();
}

TEST_F(SessionTest, StopByHandEndsTheRun) {
    pellitra::SessionOptions options;
    options.duration = 300ms;
    options.steps = Steps({500, 1000}, 100ms);
    Begin(options);
    EXPECT_FALSE(Playing()) << "without --start nothing plays";
    EXPECT_EQ(Text("RFreqEdit"), "500") << "the first step shows before Start";
    Button("StartButton")->click(); // the run begins at a Start by hand
    Button("StartButton")->click();
    // Start, stop, start: the stop ended the run for good, so this last click only plays the tone
    // that is showing.
    Button("StartButton")->click();
    QTest::qWait(600);
    EXPECT_TRUE(Playing()) << "neither the duration nor the steps stopped it";
    EXPECT_EQ(Text("RFreqEdit"), "500");
    EXPECT_EQ(ranOut->count(), 0);
    ExpectNoMessages();
}

// Three dwells of 150 ms end the run by themselves after about 450 ms, with one row captured per
// step.
TEST_F(SessionTest, StepsPlayInTurnCaptureEachAndWriteTheTable) {
    QTemporaryDir dir;
    pellitra::SessionOptions options;
    options.start = true;
    options.steps = Steps({500, 1000, 2000}, 150ms, pellitra::CaptureAt::Dwell);
    options.steps.channels = pellitra::StepChannels::Left;
    options.right = {445.0, std::nullopt, std::nullopt};
    options.tableFile = dir.filePath(QStringLiteral("rows.tsv"));
    Begin(options);
    QTRY_VERIFY_WITH_TIMEOUT(!Playing(), 3000);
    EXPECT_EQ(ranOut->count(), 1);
    // The right channel kept its tone.
    EXPECT_EQ(InBlock(Channel::Left), Expected(Channel::Left, 2000, 0, 63));
    EXPECT_EQ(InBlock(Channel::Right), Expected(Channel::Right, 445, 0, 63));
    const QStringList rows = form->TableRows();
    ASSERT_EQ(rows.size(), 3);
    // A row is its number, then frequency and decibels for left and for right. 35.98 dB is level
    // 63, which no option here changes.
    EXPECT_EQ(rows[0], "1\t500\t35.9868109890716\t445\t35.9868109890716");
    EXPECT_EQ(rows[2], "3\t2000\t35.9868109890716\t445\t35.9868109890716");
    QFile file(options.tableFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), rows.join('\n') + '\n');
    // Closed so that the same QFile can be opened again below; open fails on a file that is
    // already open.
    file.close();

    // A clear writes the file again, empty.
    Button("Button2")->click();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().isEmpty());
    ExpectNoMessages();
}

TEST_F(SessionTest, ATableThatCannotBeWrittenIsSaidAndTheRowsKept) {
    pellitra::SessionOptions options;
    options.tableFile = QStringLiteral("/dev/null/rows.tsv"); // no folder can be made there
    Begin(options);
    Button("Button1")->click();
    EXPECT_EQ(session->ExitCode(), 1);
    EXPECT_EQ(form->TableRows().size(), 1);
    ExpectNoMessages();
}

// Two steps played twice make four holds. Each wait is four times the dwell, so a step that moved
// on by time alone would show the wrong frequency.
TEST_F(SessionTest, PressHoldsEachStepUntilCapture) {
    pellitra::SessionOptions options;
    options.start = true;
    options.steps = Steps({500, 1000}, 50ms, pellitra::CaptureAt::Press);
    options.steps.repeat = 2;
    Begin(options);
    const char* const want[] = {"500", "1000", "500", "1000"};
    for (const char* hz : want) {
        QTest::qWait(200);
        EXPECT_TRUE(Playing());
        EXPECT_EQ(Text("RFreqEdit"), hz) << "held past its dwell";
        EXPECT_EQ(Text("LFreqEdit"), hz);
        QTest::mouseClick(Button("Button1"), Qt::LeftButton);
    }
    // Checked without a wait, so the run must end within the handling of the click itself.
    EXPECT_FALSE(Playing()) << "the last press ends the run";
    EXPECT_EQ(ranOut->count(), 1);
    EXPECT_EQ(form->TableRows().size(), 4);
    ExpectNoMessages();
}

} // namespace
