/*
 * Holds the main window to tables of expected values: where each listed control sits, its caption,
 * hint, range, accessible name and place in the Tab order. The cases look children up by object
 * name on the form their fixture provides, and most rows run under a trace that names the control.
 * The palette cases work on pixels instead: they grab the form or a single control, find the
 * caption, tick or frame in the image and measure its contrast against the window colour. One of
 * them starts with a dark palette already set, the other swaps palettes under an open window and
 * then demands the first image back.
 */
#include "platform/contrast.h"
#include "platform/messages.h"
#include "platform/updown.h"
#include "tests/support/palette.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyleOption>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace pellitra::test;

namespace {

class LayoutTest : public WindowFixture {
protected:
    // The message check comes after the base's teardown, so a message raised while that runs fails
    // the case too.
    void TearDown() override {
        WindowFixture::TearDown();
        ExpectNoMessages();
    }
    template <class T> T* Find(const char* name) const { return Child<T>(name); }
};

// QAbstractButton covers push buttons, check boxes and tool buttons alike. A widget of another
// kind yields a null string, whose width is 0.
QString Caption(const QWidget* w) {
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (const auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    return {};
}

// Whether the caption's text has room in the part of the control the style
// draws it in.
bool CaptionFits(const QWidget* w) {
    // Measured in the control's own font. An ampersand would count at full width although a style
    // draws it as a mnemonic; the captions in the table have none.
    const int text = w->fontMetrics().horizontalAdvance(Caption(w));
    if (const auto* b = qobject_cast<const QPushButton*>(w)) {
        // initFrom copies only what every widget has, such as rectangle, font metrics and state.
        // The text has to be added by hand, because the button's own initStyleOption is protected.
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).width() >= text;
    }
    // The contents rectangle of a check box leaves out the indicator and the gap after it, so a
    // caption can be cut off even where the whole control is wider than its text.
    if (const auto* b = qobject_cast<const QCheckBox*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        return b->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, b).width() >= text;
    }
    if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        // Naming only label and frame describes a box without a check box of its own, so the style
        // reserves no room for one beside the title.
        opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label =
            g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        // A style may size the label rectangle from the title itself, which makes the first
        // comparison pass however long the title is. The second one catches a title that runs past
        // the right edge of the box.
        return label.width() >= text && label.right() < g->width();
    }
    // Labels end up here and pass; ControlsAsDefined compares their width with their size hint
    // instead. A further kind of control needs a branch above before its caption is measured.
    return true;
}

TEST_F(LayoutTest, ControlsAsDefined) {
    struct Control {
        const char* name;
        // Compared through inherits, so a subclass passes as well, and a class in a namespace
        // needs its qualified name.
        const char* kind;
        const char* parent;
        // Relative to the parent, not to the window: Label1 at 6,4 in Panel5, which is at 8,153,
        // appears at 14,157 in the form. Moving a panel therefore changes one row, not those of
        // its children.
        QRect geometry;
        const char* caption; // nullptr: none to check
        const char* hint;    // nullptr: shows none
    };
    // The first letter of a control's name is not its side. The R sliders and boxes share a panel
    // with the Left captions and the L ones with the Right captions: RFreqTrackBar sits in Panel6
    // under "Frequency Left". Likewise Edit2 and UpDown2 belong to the left volume, Edit1 and
    // UpDown1 to the right.
    const Control controls[] = {
        {"Panel1", "QFrame", "MForm", {8, 3, 425, 150}, nullptr, nullptr},
        {"Panel2", "QFrame", "Panel1", {6, 8, 410, 137}, nullptr, nullptr},
        {"BgImage", "pellitra::TraceBackground", "Panel2", {2, 2, 402, 129}, nullptr, nullptr},
        {"FImage", "pellitra::TraceLayer", "Panel2", {2, 2, 402, 129}, nullptr, nullptr},
        {"AudiogramGrid", "QTableWidget", "MForm", {440, 8, 345, 137}, nullptr, nullptr},
        {"Panel5", "QFrame", "MForm", {8, 153, 778, 56}, nullptr, nullptr},
        {"Label1", "QLabel", "Panel5", {6, 4, 51, 13}, "Phase Left", nullptr},
        {"RPhaseTrackBar", "QSlider", "Panel5", {8, 19, 681, 30}, nullptr, "Phase Shift"},
        {"RPhaseEdit", "QLineEdit", "Panel5", {688, 21, 79, 21}, nullptr, "Phase Shift"},
        {"Label8", "QLabel", "Panel5", {688, 8, 40, 13}, "Degrees", nullptr},
        {"Panel3", "QFrame", "MForm", {8, 209, 778, 56}, nullptr, nullptr},
        {"Label3", "QLabel", "Panel3", {6, 4, 58, 13}, "Phase Right", nullptr},
        {"LPhaseTrackBar", "QSlider", "Panel3", {4, 19, 685, 30}, nullptr, "Phase Shift"},
        {"LPhaseEdit", "QLineEdit", "Panel3", {688, 21, 79, 21}, nullptr, "Phase Shift"},
        {"Label7", "QLabel", "Panel3", {688, 8, 40, 13}, "Degrees", nullptr},
        {"Panel6", "QFrame", "MForm", {3, 265, 782, 56}, nullptr, nullptr},
        {"Label2", "QLabel", "Panel6", {12, 4, 71, 13}, "Frequency Left", nullptr},
        {"RFreqTrackBar", "QSlider", "Panel6", {4, 19, 685, 30}, nullptr, "Frequency Value"},
        {"RFEUpDown", "pellitra::UpDown", "Panel6", {761, 20, 16, 23}, nullptr, nullptr},
        {"RFreqEdit", "QLineEdit", "Panel6", {688, 21, 73, 21}, nullptr, "Frequency Value"},
        {"Label10", "QLabel", "Panel6", {688, 8, 25, 13}, "Hertz", nullptr},
        {"Panel4", "QFrame", "MForm", {4, 321, 781, 56}, nullptr, nullptr},
        {"Label4", "QLabel", "Panel4", {12, 4, 78, 13}, "Frequency Right", nullptr},
        {"LFreqTrackBar", "QSlider", "Panel4", {4, 19, 685, 30}, nullptr, "Frequency Value"},
        {"LFEUpDown", "pellitra::UpDown", "Panel4", {761, 20, 16, 23}, nullptr, nullptr},
        {"LFreqEdit", "QLineEdit", "Panel4", {688, 21, 73, 21}, nullptr, "Frequency Value"},
        {"Label9", "QLabel", "Panel4", {688, 8, 25, 13}, "Hertz", nullptr},
        {"Panel8", "QFrame", "MForm", {8, 376, 777, 57}, nullptr, nullptr},
        {"Label5", "QLabel", "Panel8", {12, 8, 56, 13}, "Volume Left", nullptr},
        {"RAmplitudeTrackBar", "QSlider", "Panel8", {8, 24, 673, 25}, nullptr, "Amplitude (Math)"},
        {"UpDown2", "pellitra::UpDown", "Panel8", {752, 24, 16, 23}, nullptr, nullptr},
        {"Edit2", "QLineEdit", "Panel8", {688, 24, 57, 21}, nullptr, nullptr},
        {"Label12", "QLabel", "Panel8", {688, 8, 13, 13}, "dB", nullptr},
        {"Panel7", "QFrame", "MForm", {8, 432, 777, 57}, nullptr, nullptr},
        {"Label6", "QLabel", "Panel7", {10, 4, 63, 13}, "Volume Right", nullptr},
        {"LAmplitudeTrackBar", "QSlider", "Panel7", {7, 24, 674, 25}, nullptr, "Amplitude (Math)"},
        {"UpDown1", "pellitra::UpDown", "Panel7", {752, 24, 16, 23}, nullptr, nullptr},
        {"Edit1", "QLineEdit", "Panel7", {688, 24, 57, 21}, nullptr, nullptr},
        {"Label11", "QLabel", "Panel7", {688, 8, 13, 13}, "dB", nullptr},
        {"GroupBox1",
         "QGroupBox",
         "MForm",
         {352, 496, 161, 65},
         "Lock Left and Right Channel",
         nullptr},
        {"VolumeCheckBox", "QCheckBox", "GroupBox1", {8, 16, 89, 17}, "Volume", nullptr},
        {"FrequencyCheckBox", "QCheckBox", "GroupBox1", {8, 40, 97, 17}, "Frequency", nullptr},
        {"Button3",
         "QPushButton",
         "MForm",
         {520, 496, 153, 25},
         "Copy table to clipboard",
         nullptr},
        {"Button1",
         "QPushButton",
         "MForm",
         {520, 528, 153, 25},
         "Capture Data Point to table",
         nullptr},
        {"Memo1", "QPlainTextEdit", "MForm", {528, 496, 33, 25}, nullptr, nullptr},
        {"BitBtn1", "QPushButton", "MForm", {8, 528, 73, 25}, "About", nullptr},
        {"Button2", "QPushButton", "MForm", {88, 528, 73, 25}, "Clear table", nullptr},
        {"SndVolButton",
         "QToolButton",
         "MForm",
         {176, 528, 161, 26},
         "Sound mixer",
         "Volume Control"},
        {"StartButton",
         "QPushButton",
         "MForm",
         {688, 520, 89, 33},
         "Start",
         "Start or stop playing (F5)"},
    };
    EXPECT_EQ(form->objectName(), "MForm");
    for (const Control& c : controls) {
        SCOPED_TRACE(c.name);
        const auto* w = Find<QWidget>(c.name);
        // A fatal failure leaves the whole test, so the rows after a missing control are not
        // looked at in that run.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(c.kind)) << w->metaObject()->className();
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), c.parent);
        if (qobject_cast<const QLabel*>(w)) {
            // Labels grow to their text in whatever font the desktop has.
            EXPECT_EQ(w->pos(), c.geometry.topLeft());
            // Position and height stay exact and only the width may grow: Label1 has to be 13 high
            // and at least 51 wide, and wider if its size hint asks for more.
            EXPECT_EQ(w->height(), c.geometry.height());
            EXPECT_GE(w->width(), c.geometry.width());
            EXPECT_GE(w->width(), w->sizeHint().width()) << "caption cut off";
        } else {
            EXPECT_EQ(w->geometry(), c.geometry);
        }
        if (c.caption) {
            EXPECT_EQ(Caption(w), c.caption);
            EXPECT_TRUE(CaptionFits(w)) << "caption cut off";
        }
        // Rows without a hint are compared too, against an empty string, so a tool tip that turns
        // up on one of them fails.
        EXPECT_EQ(w->toolTip(), c.hint ? c.hint : "");
    }
}

TEST_F(LayoutTest, SettingsAsDefined) {
    struct Range {
        const char* name;
        // Sliders and spin buttons share this struct. The spin button rows put 0 for position and
        // tick, which their loop does not read.
        int min, max, position, tick;
    };
    for (const Range& r : std::vector<Range>{{"RPhaseTrackBar", 0, 1000, 0, 1},
                                             {"LPhaseTrackBar", 0, 1000, 0, 1},
                                             {"RFreqTrackBar", 1, 20000, 1000, 10},
                                             {"LFreqTrackBar", 1, 20000, 1000, 10},
                                             {"RAmplitudeTrackBar", 1, 126, 63, 1},
                                             {"LAmplitudeTrackBar", 1, 126, 63, 1}}) {
        SCOPED_TRACE(r.name);
        const auto* s = Find<QSlider>(r.name);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->orientation(), Qt::Horizontal);
        EXPECT_EQ(s->minimum(), r.min);
        EXPECT_EQ(s->maximum(), r.max);
        EXPECT_EQ(s->value(), r.position);
        EXPECT_NE(s->tickPosition(), QSlider::NoTicks);
        EXPECT_EQ(s->tickInterval(), r.tick);
    }
    // The volume spin buttons share their sliders' range, so a click can never
    // pull a volume above 100 down.
    for (const Range& r : std::vector<Range>{{"RFEUpDown", 1, 20000, 0, 0},
                                             {"LFEUpDown", 1, 20000, 0, 0},
                                             {"UpDown1", 1, 126, 0, 0},
                                             {"UpDown2", 1, 126, 0, 0}}) {
        SCOPED_TRACE(r.name);
        const auto* u = Find<pellitra::UpDown>(r.name);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(u->Min(), r.min);
        EXPECT_EQ(u->Max(), r.max);
    }

    for (const char* name : {"VolumeCheckBox", "FrequencyCheckBox"})
        EXPECT_FALSE(Find<QCheckBox>(name)->isChecked()) << name;
    const auto* memo = Find<QPlainTextEdit>("Memo1");
    // isHidden is true for a widget that is itself hidden, not for one that merely has a hidden
    // parent. Shown, the memo would overlap Button3: it spans x 528 to 560 on the same rows where
    // the button spans 520 to 672.
    EXPECT_TRUE(memo->isHidden());
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_TRUE(Find<QToolButton>("SndVolButton")->autoRaise());

    // Red marks the left channel and blue the right. These are the exact colours of the light
    // palette; under a dark one only hue and contrast are checked, in ExpectReadableCaptions.
    const struct {
        const char* name;
        QColor colour;
    } captions[] = {{"Label1", Qt::red},  {"Label3", Qt::blue}, {"Label2", Qt::red},
                    {"Label4", Qt::blue}, {"Label5", Qt::red},  {"Label6", Qt::blue}};
    for (const auto& c : captions)
        EXPECT_EQ(Find<QLabel>(c.name)->palette().color(QPalette::WindowText), c.colour) << c.name;

    const auto* grid = Find<QTableWidget>("AudiogramGrid");
    // Row 0 and column 0 count here although they are hidden, which leaves 4 by 7 cells for data.
    EXPECT_EQ(grid->columnCount(), 5);
    EXPECT_EQ(grid->rowCount(), 8);
    // The fixed first row and column: header views of a row's height and a
    // column's width, in place of the hidden row 0 and column 0.
    EXPECT_TRUE(grid->horizontalHeader()->isVisible());
    EXPECT_TRUE(grid->verticalHeader()->isVisible());
    EXPECT_EQ(grid->horizontalHeader()->height(), 21);
    EXPECT_EQ(grid->verticalHeader()->width(), 64);
    EXPECT_TRUE(grid->isRowHidden(0));
    EXPECT_TRUE(grid->isColumnHidden(0));
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    // Starts at 1 because a hidden section reports a size of 0. The same holds for the rows below.
    for (int c = 1; c < 5; ++c)
        EXPECT_EQ(grid->columnWidth(c), 64) << c;
    for (int r = 1; r < 8; ++r)
        EXPECT_EQ(grid->rowHeight(r), 21) << r;
    for (int i = 0; i < 8; ++i) {
        // One loop visits both sets of headings: i runs over the 8 rows, and i % 5 wraps round the
        // 5 columns. At i = 6 it takes the heading of column 1 a second time and that of row 6;
        // the repeats do no harm.
        for (const QTableWidgetItem* heading : {grid->item(0, i % 5), grid->item(i, 0)}) {
            ASSERT_NE(heading, nullptr) << i;
            EXPECT_FALSE(heading->flags() & (Qt::ItemIsEditable | Qt::ItemIsSelectable)) << i;
            // Whole within the cell, less the margins the view draws text with.
            EXPECT_LE(QFontMetrics(heading->font()).horizontalAdvance(heading->text()), 64 - 8)
                << heading->text().toStdString();
            // The width above was measured in the item's font, so it only tells something about
            // the visible header if the header draws with that same font.
            EXPECT_EQ(grid->horizontalHeader()->font(), heading->font());
        }
    }
}

TEST_F(LayoutTest, FixedCentredWindowWithItsIconAndStartFocused) {
    EXPECT_EQ(form->windowTitle(), "Pellitra");
    EXPECT_EQ(form->size(), QSize(792, 566));
    // Equal minimum and maximum are what keep the user from resizing the window; the size alone
    // would not.
    EXPECT_EQ(form->minimumSize(), QSize(792, 566));
    EXPECT_EQ(form->maximumSize(), QSize(792, 566));
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form->windowIcon().pixmap(32).isNull()) << "the icon did not load";
    // The frame counts with its title bar, and the available area leaves out desktop panels, so
    // this is the centre the user sees. The allowance of 2 covers integer centres that are off by
    // one pixel in both directions.
    const QPoint offCentre =
        form->frameGeometry().center() - form->screen()->availableGeometry().center();
    EXPECT_LE(offCentre.manhattanLength(), 2);
    // focusWidget gives the child that holds the focus within this window, whether or not the
    // window is the active one.
    EXPECT_EQ(form->focusWidget(), Find<QWidget>("StartButton"));
}

// What a screen reader says of each control, which must tell left from right
// as the captions above the controls do.
TEST_F(LayoutTest, EveryControlHasAnAccessibleNameThatTellsItsChannel) {
    const std::pair<const char*, const char*> named[] = {
        {"RFreqTrackBar", "Frequency Left slider"},
        {"RFEUpDown", "Frequency Left spin buttons"},
        {"RFreqEdit", "Frequency Left in Hz"},
        {"LFreqTrackBar", "Frequency Right slider"},
        {"LFEUpDown", "Frequency Right spin buttons"},
        {"LFreqEdit", "Frequency Right in Hz"},
        {"RPhaseTrackBar", "Phase Left slider"},
        {"RPhaseEdit", "Phase Left in degrees"},
        {"LPhaseTrackBar", "Phase Right slider"},
        {"LPhaseEdit", "Phase Right in degrees"},
        {"RAmplitudeTrackBar", "Volume Left slider"},
        {"UpDown2", "Volume Left spin buttons"},
        {"Edit2", "Volume Left in dB"},
        {"LAmplitudeTrackBar", "Volume Right slider"},
        {"UpDown1", "Volume Right spin buttons"},
        {"Edit1", "Volume Right in dB"},
        {"FImage", "Waveform trace, left and right"},
        {"AudiogramGrid", "Data points table"},
        {"VolumeCheckBox", "Lock the volumes of both channels"},
        {"FrequencyCheckBox", "Lock the frequencies of both channels"},
    };
    for (const auto& [name, accessible] : named) {
        SCOPED_TRACE(name);
        const auto* w = Find<QWidget>(name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->accessibleName(), accessible);
    }
    // Buttons are read by their captions; every other control has a name.
    for (const QWidget* w : form->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the control would show along with the form, so the hidden memo
        // is skipped for its own state and not because of the form's.
        if (w->focusPolicy() == Qt::NoFocus || !w->isVisibleTo(form.get()) ||
            qobject_cast<const QAbstractButton*>(w))
            continue;
        // Tests the parent and not the widget itself, so AudiogramGrid, whose parent is the form,
        // still needs a name.
        if (w->parentWidget() && w->parentWidget()->inherits("QAbstractScrollArea"))
            continue; // the grid's viewport and scroll bars
        // Catches a focusable control that was added to the window but not to the table above.
        EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
}

// The window opens with the focus on StartButton, and that is also the last name in the list, so
// the 20 Tabs go once round the whole ring. SndVolButton is not listed, so Tab has to pass it by.
// AudiogramGrid takes a single Tab: a table that kept Tab for moving between its cells would show
// up here as the same name twice.
TEST_F(LayoutTest, TabGoesThroughEachParentInItsOrder) {
    // The spin buttons and the hidden memo take no focus.
    const QStringList expected = {"LPhaseTrackBar",
                                  "LPhaseEdit",
                                  "LFreqTrackBar",
                                  "LFreqEdit",
                                  "RPhaseTrackBar",
                                  "RPhaseEdit",
                                  "RFreqTrackBar",
                                  "RFreqEdit",
                                  "LAmplitudeTrackBar",
                                  "Edit1",
                                  "RAmplitudeTrackBar",
                                  "Edit2",
                                  "AudiogramGrid",
                                  "BitBtn1",
                                  "VolumeCheckBox",
                                  "FrequencyCheckBox",
                                  "Button1",
                                  "Button2",
                                  "Button3",
                                  "StartButton"};
    QStringList visited;
    for (int i = 0; i < expected.size(); ++i) {
        // Asked anew each round, since the key has to go to the control that the previous Tab
        // reached.
        QWidget* current = form->focusWidget();
        ASSERT_NE(current, nullptr);
        QTest::keyClick(current, Qt::Key_Tab);
        visited << (form->focusWidget() ? form->focusWidget()->objectName() : QString());
    }
    // Joined into one string each, so that a failure prints both orders in full.
    EXPECT_EQ(visited.join(' ').toStdString(), expected.join(' ').toStdString());
}

// The window under a palette set on the application, as a dark desktop
// theme sets it; the application's palette is put back afterwards.
class PaletteTest : public LayoutTest {
protected:
    // RGB32 pixels have an opaque alpha, as QColor::rgb() does, so the two can be compared
    // directly.
    QImage Grab() const { return form->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // Each channel caption as the window shows it: its text's strongest
    // pixel reads against the panel and keeps the channel's hue.
    void ExpectReadableCaptions() const {
        const QImage window = Grab();
        const struct {
            const char* name;
            bool red;
        } captions[] = {{"Label1", true},  {"Label2", true},  {"Label5", true},
                        {"Label3", false}, {"Label4", false}, {"Label6", false}};
        for (const auto& c : captions) {
            SCOPED_TRACE(c.name);
            // The labels are cut out of one image of the window, so each caption is judged on the
            // panel it is really drawn over.
            const auto* label = Find<QLabel>(c.name);
            const QImage area =
                window.copy(QRect(label->mapTo(form.get(), QPoint()), label->size()));
            const QRgb background = MostCommon(area);
            EXPECT_EQ(background, form->palette().color(QPalette::Window).rgb());
            // Smoothed glyph edges blend into the panel, so the pixel furthest from the background
            // stands for the text's colour. The count guards against a blank label being judged by
            // a stray pixel.
            const auto [text, textPixels] = StrongestPixel(area, background);
            EXPECT_GT(textPixels, 20) << "no caption drawn";
            EXPECT_GE(Contrast(text, background), 4.5) << std::hex << text;
            // The channel's component has to beat the other two outright. A light red such as
            // 255,120,120 passes as 255 > 120; a grey such as 200,200,200 fails, however well it
            // reads.
            const int hue = c.red ? qRed(text) : qBlue(text);
            EXPECT_GT(hue, std::max(c.red ? qBlue(text) : qRed(text), qGreen(text)))
                << std::hex << text;
        }
    }

    // Every slider's tick marks, below its handle, stand out of the panel
    // as a mark must (3:1) in most columns.
    void ExpectVisibleTicks() const {
        for (QSlider* slider : form->findChildren<QSlider*>()) {
            SCOPED_TRACE(slider->objectName().toStdString());
            const QImage shown = slider->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // Only the rows beneath the handle are searched, otherwise the groove or the handle
            // itself would pass for ticks.
            const QRect handle = HandleRect(slider);
            const QRgb background = Panel();
            int marked = 0;
            for (int x = 0; x < shown.width(); ++x) {
                bool mark = false;
                for (int y = handle.bottom() + 1; y < shown.height(); ++y)
                    mark = mark || Contrast(shown.pixel(x, y), background) >= 3.0;
                // A column counts once however many of its pixels stand out. The sliders are 673
                // to 685 pixels wide, and 100 such columns are enough.
                marked += mark;
            }
            EXPECT_GE(marked, 100);
        }
    }

    // The lock check boxes' boxes, unchecked and checked, and every
    // slider's handle are framed in a tone that stands out of the panel.
    void ExpectFramedBoxesAndHandles() const {
        for (const char* name : {"FrequencyCheckBox", "VolumeCheckBox"}) {
            auto* lock = Find<QCheckBox>(name);
            // Remembered and put back below, because PaletteChangedAtRunTime later compares the
            // whole window with an image taken before this ran.
            const bool was = lock->isChecked();
            for (const bool checked : {false, true}) {
                SCOPED_TRACE(std::string(name) + (checked ? " checked" : " unchecked"));
                lock->setChecked(checked);
                QStyleOptionButton option;
                option.initFrom(lock);
                option.text = lock->text();
                const QRect box =
                    lock->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, lock);
                // The grab holds the check box alone, so the indicator's rectangle, which is in
                // the control's coordinates, fits the image as it is.
                EXPECT_GE(FramedShare(lock->grab().toImage(), box, Panel()), 0.9);
            }
            lock->setChecked(was);
        }
        for (QSlider* slider : form->findChildren<QSlider*>()) {
            SCOPED_TRACE(slider->objectName().toStdString());
            EXPECT_GE(FramedShare(slider->grab().toImage(), HandleRect(slider), Panel()), 0.9);
        }
    }

    // Read from the form at each call, so it follows a palette changed in the middle of a test.
    QRgb Panel() const { return form->palette().color(QPalette::Window).rgb(); }

    // The slider's own initStyleOption is protected, so the fields that place the handle are
    // copied by hand. Range and position decide where it sits along the groove, the ticks how it
    // sits across it; one left out could give a rectangle beside the drawn handle.
    static QRect HandleRect(const QSlider* slider) {
        QStyleOptionSlider option;
        option.initFrom(slider);
        option.orientation = slider->orientation();
        option.minimum = slider->minimum();
        option.maximum = slider->maximum();
        option.sliderPosition = slider->sliderPosition();
        option.tickPosition = slider->tickPosition();
        option.tickInterval = slider->tickInterval();
        return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle,
                                               slider);
    }

    // The share, 0 to 1, of the places along the sides of box (its corners
    // left out, where a style rounds them off) where one of the three outer
    // pixels across the side stands out of background as a mark must.
    static double FramedShare(const QImage& grab, const QRect& box, QRgb background) {
        const QImage shown = grab.convertToFormat(QImage::Format_RGB32);
        constexpr int kDepth = 3;
        constexpr int kCorner = 4;
        const auto marks = [&](int x, int y) {
            // The bounds test comes first, so a place outside the image counts as unmarked and is
            // never read.
            return shown.rect().contains(x, y) && Contrast(shown.pixel(x, y), background) >= 3.0;
        };
        int places = 0;
        int framed = 0;
        // Counts one place on one side. pixelAt maps a depth of 0 to 2, going inwards from the
        // edge, to whether that pixel stands out, and one hit is enough. Hence a frame drawn a
        // pixel or two inside the rectangle still counts.
        const auto side = [&](auto pixelAt) {
            bool mark = false;
            for (int d = 0; d < kDepth; ++d)
                mark = mark || pixelAt(d);
            ++places;
            framed += mark;
        };
        // For a 13 by 13 box at 0,0, x runs from 4 to 8: 5 places on the top and 5 on the bottom.
        // The upright sides add 10, which makes 20, and the callers' limit of 0.9 then needs 18 of
        // them framed.
        for (int x = box.left() + kCorner; x <= box.right() - kCorner; ++x) {
            side([&](int d) { return marks(x, box.top() + d); });
            side([&](int d) { return marks(x, box.bottom() - d); });
        }
        for (int y = box.top() + kCorner; y <= box.bottom() - kCorner; ++y) {
            side([&](int d) { return marks(box.left() + d, y); });
            side([&](int d) { return marks(box.right() - d, y); });
        }
        // A box less than 9 pixels both ways has no place left between its corners. It gives 0,
        // which fails the callers' check, and not a division by zero.
        return places ? static_cast<double>(framed) / places : 0;
    }

    // A member, so it exists before SetUp runs and lasts until after TearDown. DarkPaletteTest
    // relies on this, as it changes the palette in SetUp.
    ScopedPalette palette;
};

class DarkPaletteTest : public PaletteTest {
protected:
    // The palette is set before the base's SetUp so that the window starts out in it. The other
    // way round this would test a change at run time, which PaletteChangedAtRunTime does.
    void SetUp() override {
        ScopedPalette::Set(DarkPalette(QColor(0x35, 0x35, 0x35)));
        PaletteTest::SetUp();
    }
};

TEST_F(DarkPaletteTest, CaptionsAndMarksReadOnTheWindowItOpensIn) {
    ExpectReadableCaptions();
    ExpectVisibleTicks();
    ExpectFramedBoxesAndHandles();
}

// A theme changed while the program runs: darker greys, and a dark blue that
// the blue captions are hardest to read on; back on the light palette the
// window is, pixel for pixel, what it was, and the sliders are the
// application style's.
TEST_F(PaletteTest, PaletteChangedAtRunTime) {
    // Checked at both ends of the test: a style given to a slider for a dark palette must be gone
    // again once the light one is back.
    const auto expectTheApplicationStyle = [this] {
        for (const QSlider* slider : form->findChildren<QSlider*>())
            EXPECT_EQ(slider->style(), QApplication::style()) << slider->objectName().toStdString();
    };
    expectTheApplicationStyle();
    // The style draws the ticks of a window's first grab in another tone.
    Grab();
    const QImage light = Grab();
    // The second colour is set without going back to light in between, so a change from one dark
    // palette to another is covered as well.
    for (const QColor window : {QColor(0x24, 0x24, 0x24), QColor(0x1a, 0x1f, 0x4a)}) {
        SCOPED_TRACE(window.name().toStdString());
        ScopedPalette::Set(DarkPalette(window));
        // Makes sure the new palette has reached the form and counts as dark before the pixels are
        // judged.
        ASSERT_TRUE(pellitra::IsDark(form->palette()));
        ExpectReadableCaptions();
        ExpectVisibleTicks();
        ExpectFramedBoxesAndHandles();
    }
    palette.Restore();
    // The plain red and blue have to return exactly, not a shade picked to read on a dark panel.
    EXPECT_EQ(Find<QLabel>("Label1")->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(Find<QLabel>("Label6")->palette().color(QPalette::WindowText), QColor(Qt::blue));
    // Written as a plain truth test, so a failure does not try to print two images.
    EXPECT_TRUE(Grab() == light);
    expectTheApplicationStyle();
}

} // namespace
