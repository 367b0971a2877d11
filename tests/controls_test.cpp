#include "platform/messages.h"
#include "platform/updown.h"
#include "synth/buffer.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

using pellitra::Channel;
using pellitra::kBufferSize;

namespace {

// What FillChannel would have written for one channel.
std::vector<unsigned char> ExpectedRadians(Channel ch, double frequency, double radians,
                                           int amplitude) {
    std::vector<unsigned char> block(kBufferSize);
    pellitra::FillChannel(block, ch, frequency, radians, amplitude);
    std::vector<unsigned char> out;
    for (std::size_t i = static_cast<std::size_t>(ch); i < kBufferSize; i += 2)
        out.push_back(block[i]);
    return out;
}

std::vector<unsigned char> Expected(Channel ch, double frequency, double degrees, int amplitude) {
    return ExpectedRadians(ch, frequency, degrees / 180.0 * 3.141592653589793, amplitude);
}

std::vector<unsigned char> Playing(Channel ch) {
    std::vector<unsigned char> out;
    for (std::size_t i = static_cast<std::size_t>(ch); i < kBufferSize; i += 2)
        out.push_back(buf[i]);
    return out;
}

class ControlsTest : public pellitra::test::WindowFixture {
protected:
    QSlider* slider(const char* name) { return Child<QSlider>(name); }
    QLineEdit* edit(const char* name) { return Child<QLineEdit>(name); }
    UpDown* spin(const char* name) { return Child<UpDown>(name); }

    // Types into a box as a user would, then presses Enter.
    void Enter(const char* box, const QString& text) {
        QLineEdit* e = edit(box);
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, text);
        QTest::keyClick(e, Qt::Key_Return);
    }

    void ClickArrow(const char* name, bool upArrow) {
        auto arrows = spin(name)->findChildren<QToolButton*>();
        ASSERT_EQ(arrows.size(), 2);
        std::sort(arrows.begin(), arrows.end(),
                  [](auto* a, auto* b) { return a->geometry().y() < b->geometry().y(); });
        QTest::mouseClick(upArrow ? arrows[0] : arrows[1], Qt::LeftButton);
    }
};

TEST_F(ControlsTest, CreationWritesEveryBoxAndSpinButton) {
    for (const char* box : {"LFreqEdit", "RFreqEdit"})
        EXPECT_EQ(edit(box)->text(), "1000") << box;
    for (const char* box : {"LPhaseEdit", "RPhaseEdit"})
        EXPECT_EQ(edit(box)->text(), "0") << box;
    for (const char* box : {"Edit1", "Edit2"}) {
        EXPECT_EQ(edit(box)->text(), "35.9868109890716") << box;
        EXPECT_EQ(edit(box)->cursorPosition(), 0) << box << " shows the start of its number";
    }
    for (const char* s : {"LFEUpDown", "RFEUpDown"})
        EXPECT_EQ(spin(s)->Position(), 1000) << s;
    for (const char* s : {"UpDown1", "UpDown2"})
        EXPECT_EQ(spin(s)->Position(), 63) << s;
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 1000, 0, 63));
    EXPECT_EQ(Playing(Channel::Right), Expected(Channel::Right, 1000, 0, 63));
}

TEST_F(ControlsTest, SliderDrivesItsOwnChannelOnly) {
    const auto left = Playing(Channel::Left);
    slider("LFreqTrackBar")->setValue(440);
    EXPECT_EQ(spin("LFEUpDown")->Position(), 440);
    EXPECT_EQ(edit("LFreqEdit")->text(), "440");
    EXPECT_EQ(Playing(Channel::Right), Expected(Channel::Right, 440, 0, 63));
    EXPECT_EQ(Playing(Channel::Left), left);

    slider("RPhaseTrackBar")->setValue(250);
    EXPECT_EQ(edit("RPhaseEdit")->text(), "90");
    EXPECT_EQ(Playing(Channel::Left), ExpectedRadians(Channel::Left, 1000, 250 * 0.006283185, 63));
}

TEST_F(ControlsTest, FrequencyBoxEnter) {
    struct Case {
        const char* typed;
        int slider;
        double synthesised;
    };
    const Case cases[] = {
        {"1000.5", 1000, 1000.5},
        {"25000", 20000, 25000},
        {"0", 1, 0},
        {".", 1, 0},
        {"2147483648", 20000, 2147483648.0},
        {"99999999999", 20000, 99999999999.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Enter("RFreqEdit", QString::fromLatin1(c.typed));
        EXPECT_EQ(slider("RFreqTrackBar")->value(), c.slider);
        EXPECT_EQ(spin("RFEUpDown")->Position(), c.slider);
        EXPECT_EQ(edit("RFreqEdit")->text(), c.typed) << "the box keeps the typed text";
        EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, c.synthesised, 0, 63));
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ControlsTest, TypedFrequencyHoldsUntilTheNextSliderChange) {
    Enter("RFreqEdit", "1000.5");
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 1000.5, 0, 63));
    slider("RAmplitudeTrackBar")->setValue(64);
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 1000, 0, 64));
}

TEST_F(ControlsTest, UnparsableFrequencyResetsTheBox) {
    const auto before = Playing(Channel::Right);
    Enter("LFreqEdit", "12,5"); // a comma where the locale wants a full stop
    EXPECT_EQ(edit("LFreqEdit")->text(), "1000");
    EXPECT_EQ(Playing(Channel::Right), before);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ControlsTest, PhaseBoxEnter) {
    Enter("LPhaseEdit", "720");
    EXPECT_EQ(slider("LPhaseTrackBar")->value(), 1000);
    EXPECT_EQ(Playing(Channel::Right), Expected(Channel::Right, 1000, 720, 63));

    // The frequency comes from its box as it stands, applied or not.
    edit("LFreqEdit")->end(false);
    QTest::keyClicks(edit("LFreqEdit"), "5");
    Enter("LPhaseEdit", "45");
    EXPECT_EQ(slider("LPhaseTrackBar")->value(), 125);
    EXPECT_EQ(Playing(Channel::Right), Expected(Channel::Right, 10005, 45, 63));
}

TEST_F(ControlsTest, ParseFailuresReachTheErrorDisplay) {
    const auto before = Playing(Channel::Left);
    Enter("RPhaseEdit", "1,5");
    EXPECT_EQ(messages, QStringList{"'1,5' is not a valid floating point value"});
    EXPECT_EQ(slider("RPhaseTrackBar")->value(), 0);
    EXPECT_EQ(Playing(Channel::Left), before);

    // Frequency Enter with a bad phase box: the slider and spin button have
    // moved, the channel has not.
    messages.clear();
    Enter("RFreqEdit", "500");
    EXPECT_EQ(messages, QStringList{"'1,5' is not a valid floating point value"});
    EXPECT_EQ(slider("RFreqTrackBar")->value(), 500);
    EXPECT_EQ(spin("RFEUpDown")->Position(), 500);
    EXPECT_EQ(Playing(Channel::Left), before);

    // The busy flag was cleared on the way out: the slider works again.
    slider("RFreqTrackBar")->setValue(700);
    EXPECT_EQ(edit("RFreqEdit")->text(), "700");
}

TEST_F(ControlsTest, VolumeBoxEnter) {
    struct Case {
        const char* typed;
        int slider;
        const char* shown;
    };
    const Case cases[] = {
        {"42", 125, "41.9382002601611"},
        {"41.9382002601611", 125, "41.9382002601611"}, // unchanged box stays put
        {"200", 126, "42.0074109023513"},
        {"-5", 1, "0"},
        {"abc", 1, "0"}, // reset to the slider's own text
        {"6.02059991327962", 2, "6.02059991327962"},
        {"6.5", 2, "6.5"}, // maps to the current position: typed text stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        Enter("Edit2", QString::fromLatin1(c.typed));
        EXPECT_EQ(slider("RAmplitudeTrackBar")->value(), c.slider);
        EXPECT_EQ(edit("Edit2")->text(), c.shown);
    }
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 1000, 0, 2));
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(edit("Edit1"), Qt::Key_Return);
    EXPECT_EQ(slider("LAmplitudeTrackBar")->value(), 63) << "Enter on an unchanged box";
}

TEST_F(ControlsTest, Locks) {
    // Checking a lock changes nothing by itself.
    const auto right = Playing(Channel::Right);
    form->findChild<QCheckBox*>("FrequencyCheckBox")->setChecked(true);
    form->findChild<QCheckBox*>("VolumeCheckBox")->setChecked(true);
    EXPECT_EQ(Playing(Channel::Right), right);
    slider("RFreqTrackBar")->setValue(2000);
    EXPECT_EQ(slider("LFreqTrackBar")->value(), 2000);
    EXPECT_EQ(edit("LFreqEdit")->text(), "2000");
    EXPECT_EQ(Playing(Channel::Right), Expected(Channel::Right, 2000, 0, 63));
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 2000, 0, 63));
    slider("LFreqTrackBar")->setValue(300);
    EXPECT_EQ(slider("RFreqTrackBar")->value(), 300);

    // Enter in a frequency box holds the lock off.
    Enter("LFreqEdit", "5000");
    EXPECT_EQ(slider("RFreqTrackBar")->value(), 300);
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 300, 0, 63));

    // Enter in a volume box goes through the slider, so the lock applies.
    Enter("Edit1", "20");
    EXPECT_EQ(slider("LAmplitudeTrackBar")->value(), 10);
    EXPECT_EQ(slider("RAmplitudeTrackBar")->value(), 10);
    EXPECT_EQ(edit("Edit2")->text(), "20");
}

TEST_F(ControlsTest, SpinButtons) {
    ClickArrow("LFEUpDown", true);
    EXPECT_EQ(slider("LFreqTrackBar")->value(), 1001);
    ClickArrow("RFEUpDown", false);
    EXPECT_EQ(slider("RFreqTrackBar")->value(), 999);

    slider("LAmplitudeTrackBar")->setValue(110);
    ClickArrow("UpDown1", true);
    EXPECT_EQ(slider("LAmplitudeTrackBar")->value(), 111) << "a volume above 100 rises";
    ClickArrow("UpDown1", false);
    EXPECT_EQ(slider("LAmplitudeTrackBar")->value(), 110);

    // At the end of its range a click changes nothing, so nothing is refilled.
    slider("RAmplitudeTrackBar")->setValue(126);
    buf[0] = 7;
    ClickArrow("UpDown2", true);
    EXPECT_EQ(slider("RAmplitudeTrackBar")->value(), 126);
    EXPECT_EQ(buf[0], 7);
}

TEST_F(ControlsTest, KeyFilter) {
    struct Case {
        const char* box;
        QString keys;
        const char* result;
    };
    const Case cases[] = {
        {"LFreqEdit", "1a-b2", "12"}, {"RFreqEdit", "1.2.3,4", "1.234"},
        {"LPhaseEdit", ",5,", ",5"},  {"RPhaseEdit", "x9-", "9"},
        {"Edit1", "a-b", "a-b"}, // no filter on volume boxes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        QLineEdit* e = edit(c.box);
        e->clear();
        QTest::keyClicks(e, c.keys);
        EXPECT_EQ(e->text(), c.result);
    }

    // Ctrl+V is a control character the frequency and phase boxes refuse.
    QGuiApplication::clipboard()->setText("777");
    QTest::keyClick(edit("LPhaseEdit"), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit("LPhaseEdit")->text(), ",5");

    // Keys that type nothing still work.
    QLineEdit* e = edit("RFreqEdit");
    e->setText("1000");
    e->end(false);
    QTest::keyClick(e, Qt::Key_Left);
    QTest::keyClick(e, Qt::Key_Delete);
    EXPECT_EQ(e->text(), "100");
    QTest::keyClick(e, Qt::Key_Home);
    QTest::keyClick(e, Qt::Key_Delete);
    EXPECT_EQ(e->text(), "00");
}

TEST_F(ControlsTest, SixtyTwoCharactersLockTheBox) {
    QLineEdit* e = edit("LFreqEdit");
    e->setText(QString(61, QLatin1Char('1')));
    e->end(false);
    QTest::keyClick(e, Qt::Key_1);
    EXPECT_EQ(e->text().size(), 62);
    const auto before = Playing(Channel::Right);
    for (const auto key : {Qt::Key_2, Qt::Key_Backspace, Qt::Key_Return})
        QTest::keyClick(e, key);
    EXPECT_EQ(e->text(), QString(62, QLatin1Char('1')));
    EXPECT_EQ(slider("LFreqTrackBar")->value(), 1000);
    EXPECT_EQ(Playing(Channel::Right), before);
}

} // namespace
