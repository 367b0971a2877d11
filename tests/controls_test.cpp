#include "platform/messages.h"
#include "platform/updown.h"
#include "synth/buffer.h"
#include "synth/units.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using pellitra::Channel;
using pellitra::kBufferSize;

namespace {

// What FillChannel would have written for one channel.
std::vector<unsigned char> ExpectedRadians(Channel ch, double frequency, double radians,
                                           int amplitude,
                                           pellitra::Formula formula = pellitra::Formula::Design) {
    std::vector<unsigned char> block(kBufferSize);
    pellitra::FillChannel(block, ch, frequency, radians, amplitude, {}, formula);
    std::vector<unsigned char> out;
    for (std::size_t i = static_cast<std::size_t>(ch); i < kBufferSize; i += 2)
        out.push_back(block[i]);
    return out;
}

std::vector<unsigned char> Expected(Channel ch, double frequency, double degrees, int amplitude) {
    return ExpectedRadians(ch, frequency, degrees / 180.0 * pellitra::kPi, amplitude);
}

std::vector<unsigned char> Playing(Channel ch) {
    std::vector<unsigned char> out;
    for (std::size_t i = static_cast<std::size_t>(ch); i < kBufferSize; i += 2)
        out.push_back(buf[i]);
    return out;
}

class ControlsTest : public pellitra::test::WindowFixture {
protected:
    explicit ControlsTest(QLocale locale = QLocale::c()) : WindowFixture(std::move(locale)) {}

    QSlider* slider(const char* name) { return Child<QSlider>(name); }
    QLineEdit* edit(const char* name) { return Child<QLineEdit>(name); }
    pellitra::UpDown* spin(const char* name) { return Child<pellitra::UpDown>(name); }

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

// Started with --precise: every fill of the window computes the block by the
// precise formula, and the boxes show the same texts as ever.
class PreciseControlsTest : public ControlsTest {
protected:
    PreciseControlsTest() { formula = pellitra::Formula::Precise; }

    static std::vector<unsigned char> Precise(Channel ch, double frequency, double degrees,
                                              int amplitude) {
        return ExpectedRadians(ch, frequency, degrees / 180.0 * pellitra::kPi, amplitude,
                               pellitra::Formula::Precise);
    }
};

TEST_F(PreciseControlsTest, EveryFillIsPrecise) {
    // Both channels at the frame's instant: equal settings, equal samples.
    EXPECT_EQ(Playing(Channel::Left), Playing(Channel::Right));
    EXPECT_EQ(Playing(Channel::Left), Precise(Channel::Left, 1000, 0, 63));
    EXPECT_NE(Playing(Channel::Left), Expected(Channel::Left, 1000, 0, 63));
    EXPECT_EQ(edit("RFreqEdit")->text(), "1000");
    EXPECT_EQ(edit("Edit2")->text(), "35.9868109890716");

    Enter("LFreqEdit", "440.25");
    Enter("LPhaseEdit", "90");
    EXPECT_EQ(Playing(Channel::Right), Precise(Channel::Right, 440.25, 90, 63));
    slider("RFreqTrackBar")->setValue(20000);
    slider("RAmplitudeTrackBar")->setValue(126);
    EXPECT_EQ(Playing(Channel::Left), Precise(Channel::Left, 20000, 0, 126));
    ExpectNoMessages();
}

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
    EXPECT_EQ(Playing(Channel::Left),
              ExpectedRadians(Channel::Left, 1000, 250 * pellitra::kPhaseUnit, 63));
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
        {"1", 1, 1},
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

// A typed frequency or phase gives way to the next move of any slider of its
// channel, the level's included; the box keeps the typed text unless its own
// slider moved.
TEST_F(ControlsTest, TypedValueGivesWayToAnySliderOfItsChannel) {
    struct Case {
        const char* box;
        const char* typed;
        const char* moved;
        int to;
        int frequency; // the sliders' steps played afterwards
        int phaseSteps;
        int level;
    };
    const int phaseOf45 = pellitra::DegreesToPhase(45.5);
    const Case cases[] = {
        {"RFreqEdit", "1000.5", "RAmplitudeTrackBar", 64, 1000, 0, 64},
        {"RFreqEdit", "1000.5", "RPhaseTrackBar", 250, 1000, 250, 63},
        {"RPhaseEdit", "45.5", "RAmplitudeTrackBar", 64, 1000, phaseOf45, 64},
        {"RPhaseEdit", "45.5", "RFreqTrackBar", 440, 440, phaseOf45, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " in " + c.box + ", then " + c.moved);
        slider("RFreqTrackBar")->setValue(1000);
        slider("RPhaseTrackBar")->setValue(0);
        slider("RAmplitudeTrackBar")->setValue(63);
        Enter(c.box, QString::fromLatin1(c.typed));
        slider(c.moved)->setValue(c.to);
        EXPECT_EQ(Playing(Channel::Left),
                  ExpectedRadians(Channel::Left, c.frequency, c.phaseSteps * pellitra::kPhaseUnit,
                                  c.level));
        EXPECT_EQ(edit(c.box)->text(), c.typed);
    }
}

// Below 1 Hz a one-second loop holds no tone, and 0 Hz is a constant
// offset: refused as a text that does not parse is, the box reset to its
// slider and nothing else changed.
TEST_F(ControlsTest, FrequencyBelowOneHertzIsRefused) {
    slider("RFreqTrackBar")->setValue(440);
    const auto left = Playing(Channel::Left);
    const auto right = Playing(Channel::Right);
    for (const char* typed : {"0", ".", "0.5", "0.9999", "000.99999999999999"}) {
        SCOPED_TRACE(typed);
        Enter("RFreqEdit", QString::fromLatin1(typed));
        EXPECT_EQ(edit("RFreqEdit")->text(), "440");
        EXPECT_EQ(slider("RFreqTrackBar")->value(), 440);
        EXPECT_EQ(spin("RFEUpDown")->Position(), 440);
        EXPECT_EQ(Playing(Channel::Left), left);
        EXPECT_EQ(Playing(Channel::Right), right);
    }
    EXPECT_EQ(pellitra::kMinFrequency, 1.0);
    ExpectNoMessages();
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

// Enter in a phase box reads the frequency box as it stands: empty text does
// not parse and leaves the channel as it was; a lone separator reads as 0,
// below 1 Hz, which the frequency box refuses: it shows its slider again,
// and the channel plays that with the phase typed.
TEST_F(ControlsTest, PhaseEnterWithTheFrequencyBoxAsItStands) {
    struct Case {
        const char* frequencyText;
        bool parses;
    };
    for (const Case& c : {Case{"", false}, Case{".", true}, Case{"0.5", true}}) {
        SCOPED_TRACE(std::string("frequency box '") + c.frequencyText + "'");
        messages.clear();
        const auto before = Playing(Channel::Right);
        QLineEdit* frequency = edit("LFreqEdit");
        frequency->selectAll();
        QTest::keyClick(frequency, Qt::Key_Backspace);
        QTest::keyClicks(frequency, QString::fromLatin1(c.frequencyText));
        Enter("LPhaseEdit", "90");
        EXPECT_EQ(slider("LPhaseTrackBar")->value(), 250) << "the slider moves first";
        if (c.parses) {
            EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
            EXPECT_EQ(frequency->text(), "1000");
            EXPECT_EQ(Playing(Channel::Right), Expected(Channel::Right, 1000, 90, 63));
        } else {
            EXPECT_EQ(messages, QStringList{QString("'%1' is not a valid floating point value")
                                                .arg(QString::fromLatin1(c.frequencyText))});
            EXPECT_EQ(Playing(Channel::Right), before);
        }
    }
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

// The volume lock holds however the level moves: a slider's own keys, a spin
// click, on either channel.
TEST_F(ControlsTest, VolumeLockFollowsSliderKeysAndSpinClicks) {
    QTest::mouseClick(form->findChild<QCheckBox*>("VolumeCheckBox"), Qt::LeftButton);
    QSlider* left = slider("RAmplitudeTrackBar");
    QSlider* right = slider("LAmplitudeTrackBar");
    left->setFocus();
    QTest::keyClick(left, Qt::Key_Up);
    ASSERT_NE(left->value(), 63) << "the key did not move the slider";
    EXPECT_EQ(right->value(), left->value());
    EXPECT_EQ(spin("UpDown1")->Position(), left->value());
    EXPECT_EQ(edit("Edit1")->text(), pellitra::VolumeText(left->value()));
    EXPECT_EQ(Playing(Channel::Right), Expected(Channel::Right, 1000, 0, left->value()));

    ClickArrow("UpDown1", false);
    ClickArrow("UpDown1", false);
    EXPECT_EQ(right->value(), 62);
    EXPECT_EQ(left->value(), 62);
    EXPECT_EQ(spin("UpDown2")->Position(), 62);
    EXPECT_EQ(edit("Edit2")->text(), pellitra::VolumeText(62));
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 1000, 0, 62));
    EXPECT_EQ(Playing(Channel::Right), Expected(Channel::Right, 1000, 0, 62));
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

    // Nor do they copy or cut: Ctrl+C and Ctrl+X type control characters too.
    QLineEdit* f = edit("LFreqEdit");
    f->setText("440");
    f->selectAll();
    QGuiApplication::clipboard()->setText("earlier");
    QTest::keyClick(f, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(f, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(f->text(), "440");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");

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

// A number longer than its box reads from its head once the focus has moved
// on, whichever way it went; its text stays as typed.
TEST_F(ControlsTest, LeavingABoxShowsTheHeadOfItsNumber) {
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const struct {
        const char* box;
        Qt::Key leave; // Qt::Key_unknown: a click on another control
    } cases[] = {
        {"Edit2", Qt::Key_Tab}, {"RFreqEdit", Qt::Key_Backtab}, {"LPhaseEdit", Qt::Key_unknown}};
    const QString longNumber = "29.8272338766855123456";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        QLineEdit* e = edit(c.box);
        e->setText(longNumber);
        e->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(e->hasFocus());
        e->end(false);
        if (c.leave == Qt::Key_unknown)
            QTest::mouseClick(slider("RPhaseTrackBar"), Qt::LeftButton);
        else
            QTest::keyClick(e, c.leave,
                            c.leave == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_FALSE(e->hasFocus());
        EXPECT_EQ(e->cursorPosition(), 0);
        EXPECT_EQ(e->text(), longNumber);
    }
}

// Text that arrives other than by a key meets the same rules, or is refused,
// in the frequency and phase boxes; the volume boxes take it as they take keys.
TEST_F(ControlsTest, NoWayAroundTheKeyFilter) {
    const auto commit = [](QLineEdit* box, const QString& text) {
        QInputMethodEvent im;
        im.setCommitString(text);
        QCoreApplication::sendEvent(box, &im);
    };
    const auto drop = [](QLineEdit* box, const QString& text) {
        QMimeData mime;
        mime.setText(text);
        const QPoint at(4, 4);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &dropped);
        return enter.isAccepted() || dropped.isAccepted();
    };
    const struct {
        const char* box;
        const char* committed; // from "1000-abc", then "1.5.5" after it
        bool takesDrops;
    } cases[] = {
        {"LFreqEdit", "10001.55", false},
        {"RPhaseEdit", "10001.55", false},
        {"Edit1", "1000-abc1.5.5", true},
        {"Edit2", "1000-abc1.5.5", true},
    };
    QGuiApplication::clipboard()->setText("1000-abc");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        QLineEdit* e = edit(c.box);
        e->clear();
        commit(e, "1000-abc");
        commit(e, "1.5.5");
        EXPECT_EQ(e->text(), c.committed) << "input method";

        e->clear();
        EXPECT_EQ(drop(e, "1000-abc"), c.takesDrops);
        EXPECT_EQ(e->text(), c.takesDrops ? "1000-abc" : "") << "drag and drop";

        e->clear();
        QTest::keyClick(e, Qt::Key_Insert, Qt::ShiftModifier);
        EXPECT_EQ(e->text(), c.takesDrops ? "1000-abc" : "") << "Shift+Insert";

        // The box's own menu, with Paste greyed out where pasting is refused.
        e->clear();
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(4, 4),
                                    e->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(e, &menuEvent);
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no context menu";
        const QList<QAction*> actions = menu->actions();
        const auto found = std::find_if(actions.begin(), actions.end(), [](const QAction* a) {
            return a->text().contains(QLatin1String("Paste"));
        });
        ASSERT_NE(found, actions.end());
        QAction* paste = *found;
        EXPECT_EQ(paste->isEnabled(), c.takesDrops) << "Paste in the context menu";
        paste->trigger();
        menu->close();
        EXPECT_EQ(e->text(), c.takesDrops ? "1000-abc" : "");
    }
    ExpectNoMessages();
}

// Only a real X server has the selection; the test command runs this under
// Xvfb as well, where it must not be skipped.
TEST_F(ControlsTest, MiddleClickPastesNoSelectionIntoFilteredBoxes) {
    if (!QGuiApplication::clipboard()->supportsSelection()) {
        if (std::getenv("PELLITRA_NEEDS_SELECTION"))
            FAIL() << "this platform has no X selection";
        GTEST_SKIP() << "this platform has no X selection";
    }
    QGuiApplication::clipboard()->setText("1000-abc", QClipboard::Selection);
    for (const char* box : {"RFreqEdit", "LPhaseEdit", "Edit2"}) {
        QLineEdit* e = edit(box);
        e->setText("5");
        QTest::mouseClick(e, Qt::MiddleButton);
        EXPECT_EQ(e->text(), box[0] == 'E' ? "51000-abc" : "5") << box;
    }
}

TEST_F(ControlsTest, SixtyTwoCharactersLockTheBox) {
    const struct {
        const char* box;
        const char* slider;
        int position;
        QString (*text)(int);
    } cases[] = {{"LFreqEdit", "LFreqTrackBar", 1000, pellitra::FrequencyText},
                 {"RPhaseEdit", "RPhaseTrackBar", 0, pellitra::PhaseText}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box);
        QLineEdit* e = edit(c.box);
        e->setText(QString(61, QLatin1Char('1')));
        e->end(false);
        QTest::keyClick(e, Qt::Key_1);
        EXPECT_EQ(e->text().size(), 62);
        const auto before = Playing(Channel::Right);
        const auto beforeLeft = Playing(Channel::Left);
        for (const auto key : {Qt::Key_2, Qt::Key_Backspace, Qt::Key_Return})
            QTest::keyClick(e, key);
        EXPECT_EQ(e->text(), QString(62, QLatin1Char('1')));
        EXPECT_EQ(slider(c.slider)->value(), c.position);
        EXPECT_EQ(Playing(Channel::Right), before);
        EXPECT_EQ(Playing(Channel::Left), beforeLeft);
        // The refusal came early, yet the box's busy flag is clear again: its
        // slider still writes the box.
        slider(c.slider)->setValue(c.position + 10);
        EXPECT_EQ(e->text(), c.text(c.position + 10));
    }
}

// A locale whose decimal separator is a comma: both Enter paths read it.
class CommaControlsTest : public ControlsTest {
protected:
    CommaControlsTest() : ControlsTest(QLocale(QLocale::German, QLocale::Germany)) {}
};

TEST_F(CommaControlsTest, FrequencyAndPhaseEnterTakeTheComma) {
    Enter("RFreqEdit", "1000,5");
    EXPECT_EQ(slider("RFreqTrackBar")->value(), 1000);
    EXPECT_EQ(edit("RFreqEdit")->text(), "1000,5");
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 1000.5, 0, 63));

    Enter("RPhaseEdit", "45,5");
    EXPECT_EQ(slider("RPhaseTrackBar")->value(), 126);
    EXPECT_EQ(Playing(Channel::Left), Expected(Channel::Left, 1000.5, 45.5, 63));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
}

} // namespace
