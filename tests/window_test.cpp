#include "about/aboutform.h"
#include "audio/device.h"
#include "platform/failpoint.h"
#include "platform/messages.h"
#include "synth/buffer.h"
#include "tests/support/loop_walk.h"
#include "tests/support/recording.h"
#include "tests/support/tone.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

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

// The message loop ends with the main window, even while About is open.
TEST_F(WindowTest, ClosingTheMainWindowEndsTheLoopWithAboutOpen) {
    Create();
    TFormAbout about;
    about.show();
    bool timedOut = false;
    QTimer::singleShot(0, form.get(), [&] { form->close(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::quit();
    });
    watchdog.start(5000);
    QApplication::exec();
    EXPECT_FALSE(timedOut) << "the loop went on after the main window closed";
    EXPECT_FALSE(buf);
}

TEST_F(WindowTest, NoServerShowsBothMessages) {
    const QByteArray saved = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", "unix:/nonexistent/pellitra/native");
    {
        TMForm failed;
        EXPECT_TRUE(failed.CreateFailed());
        failed.close();
    }
    qputenv("PULSE_SERVER", saved);
    EXPECT_EQ(messages, QStringList({"Can't open device.", "Can't close device."}));
}

} // namespace
