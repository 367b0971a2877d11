#include "about/aboutform.h"
#include "audio/device.h"
#include "platform/failpoint.h"
#include "platform/messages.h"
#include "synth/buffer.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/scoped_env.h"
#include "tests/support/tone.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

using namespace pellitra::test;

namespace {

// Each test makes its window itself: some watch the creation or the close.
class WindowTest : public WindowFixture {
protected:
    WindowTest() : WindowFixture(QLocale::c(), When::OnCreate) {}
};

TEST_F(WindowTest, StartStopAlternatesAndCloseSilences) {
    Create();
    auto* start = Child<QPushButton>("StartButton");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "Start");
    EXPECT_EQ(buf[0], 190);
    EXPECT_EQ(buf[1], 189);
    for (const char* caption : {"Stop", "Start", "Stop"}) {
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_EQ(start->text(), caption);
    }
    SleepMs(300);
    MonitorRecording rec;
    SleepMs(200);
    form->close();
    SleepMs(300);
    const auto data = rec.Stop();
    ASSERT_GT(data.size(), 4000u);
    EXPECT_NE(FirstSound(data), npos) << "was playing before the close";
    // The last 200 ms after close are silent.
    const std::vector<unsigned char> tail(data.end() - 4000, data.end());
    EXPECT_EQ(FirstSound(tail), npos) << "still sounding after close";
    EXPECT_FALSE(buf);
    ExpectNoMessages();
}

// A device call that fails leaves the button as it was and shows its text.
TEST_F(WindowTest, FailedStartOrStopKeepsTheCaption) {
    using pellitra::failpoint::Call;
    Create();
    auto* start = Child<QPushButton>("StartButton");
    const struct {
        Call call;
        const char* caption; // before and after the failed click
        const char* text;
    } cases[] = {
        {Call::Write, "Start", "Can't write  data to device."},
        {Call::Reset, "Start", "Can't reset device."},
        {Call::Reset, "Stop", "Can't stop device."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (start->text() != c.caption)
            QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_EQ(start->text(), c.caption);
        messages.clear();
        pellitra::failpoint::FailNext(c.call);
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_EQ(start->text(), c.caption);
        EXPECT_EQ(messages, QStringList{c.text});
    }
    pellitra::failpoint::Clear();
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_EQ(start->text(), "Start") << "the button works again";
    messages.clear();
    form->close();
    EXPECT_FALSE(buf);
    ExpectNoMessages();
}

TEST_F(WindowTest, EnterOnTheFocusedButtonClicksIt) {
    Create();
    auto* start = Child<QPushButton>("StartButton");
    ASSERT_NE(start, nullptr);
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Return);
    EXPECT_EQ(start->text(), "Stop");
    QTest::keyClick(start, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(start->text(), "Start");
    QTest::keyClick(start, Qt::Key_Space);
    EXPECT_EQ(start->text(), "Stop");
    form->close();
    ExpectNoMessages();
}

// Runs the message loop with first() as its first event; the loop's exit
// status, or nothing when it still ran after 5 s.
std::optional<int> RunLoop(const std::function<void()>& first) {
    bool timedOut = false;
    QTimer::singleShot(0, first);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(-1);
    });
    watchdog.start(5000);
    const int status = QApplication::exec();
    return timedOut ? std::nullopt : std::optional(status);
}

// The message loop ends with the main window, even while About is open.
TEST_F(WindowTest, ClosingTheMainWindowEndsTheLoopWithAboutOpen) {
    Create();
    TFormAbout about;
    about.show();
    EXPECT_EQ(RunLoop([&] { form->close(); }), 0)
        << "the loop went on after the main window closed";
    EXPECT_FALSE(buf);
}

// Ctrl+Q, from a box or from the About window, closes the main window as
// its close button does: the device closes and the loop ends with status 0.
TEST_F(WindowTest, CtrlQClosesThroughTheWindowsClose) {
    for (const bool fromAbout : {false, true}) {
        SCOPED_TRACE(fromAbout ? "from About" : "from a box");
        Create();
        TFormAbout about;
        form->SetAboutWindow(&about);
        auto* start = Child<QPushButton>("StartButton");
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_EQ(start->text(), "Stop");
        QWidget* window = form.get();
        QWidget* focus = Child<QLineEdit>("LFreqEdit");
        if (fromAbout) {
            QTest::mouseClick(Child<QPushButton>("BitBtn1"), Qt::LeftButton);
            window = &about;
            focus = Find<QPushButton>(&about, "Button1");
        }
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        focus->setFocus();
        EXPECT_EQ(RunLoop([&] { QTest::keyClick(focus, Qt::Key_Q, Qt::ControlModifier); }), 0);
        EXPECT_FALSE(form->isVisible());
        EXPECT_FALSE(buf) << "the device was not closed";
        EXPECT_EQ(Child<QLineEdit>("LFreqEdit")->text(), "1000");
        ExpectNoMessages();
        form.reset();
    }
}

// F5 starts and stops with the focus on any kind of control, and takes
// nothing from the keys that control uses.
TEST_F(WindowTest, F5StartsAndStopsFromEveryKindOfControl) {
    Create();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* start = Child<QPushButton>("StartButton");
    auto* slider = Child<QSlider>("RFreqTrackBar");
    auto* box = Child<QLineEdit>("LFreqEdit");
    auto* lock = Child<QCheckBox>("VolumeCheckBox");
    for (const char* name : {"RFreqTrackBar", "LFreqEdit", "Edit1", "Button2", "VolumeCheckBox",
                             "AudiogramGrid", "StartButton"}) {
        SCOPED_TRACE(name);
        QWidget* control = Child<QWidget>(name);
        control->setFocus();
        ASSERT_TRUE(control->hasFocus());
        for (const char* caption : {"Stop", "Start"}) {
            QTest::keyClick(control, Qt::Key_F5);
            EXPECT_EQ(start->text(), caption);
        }
        EXPECT_TRUE(control->hasFocus());
    }
    EXPECT_EQ(slider->value(), 1000);
    EXPECT_EQ(Child<QLineEdit>("Edit1")->text(), "35.9868109890716");
    EXPECT_FALSE(lock->isChecked());

    // Typing around it still types, and Enter still applies.
    box->setFocus();
    box->clear();
    QTest::keyClicks(box, "44");
    QTest::keyClick(box, Qt::Key_F5);
    QTest::keyClicks(box, "0");
    EXPECT_EQ(box->text(), "440");
    EXPECT_EQ(start->text(), "Stop");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(Child<QSlider>("LFreqTrackBar")->value(), 440);
    // The controls' own keys keep their meaning.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), 1001);
    lock->setFocus();
    QTest::keyClick(lock, Qt::Key_Space);
    EXPECT_TRUE(lock->isChecked());
    EXPECT_EQ(start->text(), "Stop");
    EXPECT_EQ(start->toolTip(), "Start or stop playing (F5)");
    ExpectNoMessages();
}

// The start-up's note (the terminal's line) is told before the first box,
// which waits for the user.
TEST_F(WindowTest, NoServerNotesThenShowsBothMessages) {
    {
        const ScopedEnv absent("PULSE_SERVER", "unix:/nonexistent/pellitra/native");
        TMForm failed(nullptr, [this](const std::string& status) {
            messages << "note: " + QString::fromStdString(status);
        });
        EXPECT_TRUE(failed.CreateFailed());
        failed.close();
    }
    EXPECT_EQ(messages, QStringList({"note: Can't open device.", "Can't open device.",
                                     "Can't close device."}));
}

} // namespace
