/*
 * Tests the About window, the mixer shortcut and how the main window offers both. AboutTest holds
 * one window and collects its messages through a hook; AboutPaletteTest adds a changeable palette
 * and judges the window by the pixels of a grab. StandInPrograms fills a temporary folder with
 * scripts and the tests use that folder as PATH: MixerTest calls the mixer functions directly,
 * while WindowAboutTest goes through the real form. Programs must be in the folder before
 * FindMixer runs, which for the real form means before Create. URL handlers and icon themes are
 * process-wide, so the tests that set them also reset them.
 */
#include "about/aboutform.h"
#include "platform/contrast.h"
#include "platform/messages.h"
#include "tests/support/palette.h"
#include "tests/support/qt_helpers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"
#include "ui/mixer.h"

#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>

using namespace pellitra::test;

namespace {

// Stands in for the desktop's handler of a URL scheme.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Addresses in the order they were handed over; a link that opened twice would leave two
    // entries and fail the comparison.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name, so it has to stay a slot that takes one QUrl, and
    // the class needs Q_OBJECT and the moc include at the end of the file.
    void Open(const QUrl& url) { urls.append(url); }
};

class AboutTest : public ::testing::Test {
protected:
    // The body runs once messages and about exist, so the hook collects what is raised from then
    // on, not during the window's construction.
    AboutTest() {
        pellitra::SetMessageHook([this](const QString& text) { messages.append(text); });
    }
    // The hook captures this, so it is replaced by an empty one before the members it writes to
    // are destroyed.
    ~AboutTest() override { pellitra::SetMessageHook({}); }

    template <typename T> T* Child(const char* name) const { return Find<T>(&about, name); }

    // Uses the frame's size, title bar and borders included, because the pos() it is compared with
    // is the frame's corner as well.
    QPoint Centred() const {
        return CentredOn(about.screen()->geometry(), about.frameGeometry().size());
    }

    // Declared before about, so it is built first and outlives the window.
    QStringList messages;
    TFormAbout about;
};

TEST_F(AboutTest, WindowDefinition) {
    EXPECT_EQ(about.windowTitle(), "About");
    EXPECT_TRUE(about.windowFlags() & Qt::Dialog);
    EXPECT_EQ(about.size(), QSize(381, 180));
    // Equal limits keep the user from resizing the window.
    EXPECT_EQ(about.minimumSize(), about.maximumSize());
    EXPECT_TRUE(about.isHidden());

    const auto* title = Child<QLabel>("Label1");
    EXPECT_EQ(title->text(), "Pellitra v.1.3");
    EXPECT_EQ(title->font().pixelSize(), 19);
    EXPECT_EQ(Child<QLabel>("Label5")->text(), "Email:");
    EXPECT_EQ(Child<QPushButton>("Button1")->text(), "OK");

    for (const QLabel* label : about.findChildren<QLabel*>()) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_GE(label->width(), label->sizeHint().width()) << "caption cut off";
    }
    // right() is the last column inside the caption, so a greater x means that the two labels
    // share no column.
    EXPECT_GT(Child<QLabel>("Label3")->x(), Child<QLabel>("Label5")->geometry().right())
        << "the address overlaps its caption";

    // Where the window definition puts each control. A label may be wider
    // than given when its caption needs it, never narrower, and the e-mail
    // address moves right as far as its widened caption needs.
    struct Placed {
        const char* name;
        QRect rect;
        // Relaxes the check on x alone; y and height stay exact, and the width may be larger for
        // each control in the table.
        bool mayMoveRight;
    };
    for (const Placed& p :
         {Placed{"Label1", {24, 8, 335, 22}, false}, Placed{"Label2", {80, 111, 219, 24}, false},
          Placed{"Label5", {112, 151, 28, 13}, false}, Placed{"Label3", {144, 151, 98, 13}, true},
          Placed{"Button1", {288, 143, 65, 25}, false}}) {
        SCOPED_TRACE(p.name);
        const QRect actual = Child<QWidget>(p.name)->geometry();
        if (p.mayMoveRight)
            EXPECT_GE(actual.x(), p.rect.x());
        else
            EXPECT_EQ(actual.x(), p.rect.x());
        EXPECT_EQ(actual.y(), p.rect.y());
        EXPECT_EQ(actual.height(), p.rect.height());
        EXPECT_GE(actual.width(), p.rect.width());
    }
    // The table would accept a wider button, so its exact size is checked separately.
    EXPECT_EQ(Child<QPushButton>("Button1")->size(), QSize(65, 25));

    const auto* logo = Child<QLabel>("Image1");
    EXPECT_EQ(logo->geometry(), QRect(80, 39, 209, 73));
    ASSERT_FALSE(logo->pixmap().isNull());
    EXPECT_TRUE(logo->pixmap().hasAlphaChannel());

    struct Link {
        const char* name;
        QString text;
        int pixels;
    };
    for (const Link& link :
         {Link{"Label2", "pellitra.example.org", 19}, Link{"Label3", "pellitra@example.org", 11}}) {
        SCOPED_TRACE(link.name);
        const auto* label = Child<QLabel>(link.name);
        EXPECT_EQ(label->text(), link.text);
        EXPECT_EQ(label->font().pixelSize(), link.pixels);
        EXPECT_TRUE(label->font().underline());
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::blue));
        EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
        EXPECT_GE(label->width(), label->sizeHint().width());
    }
}

// Escape closes it as it closes a dialog: the focused OK button passes it on.
TEST_F(AboutTest, EnterOnOkOrEscapeClosesTheWindow) {
    for (const auto& [key, modifiers] :
         {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier},
          std::pair{Qt::Key_Escape, Qt::NoModifier}}) {
        // The key of the pass before has closed the window; without a new showing the check below
        // would pass whatever the key did.
        about.show();
        auto* ok = Child<QPushButton>("Button1");
        ok->setFocus();
        QTest::keyClick(ok, key, modifiers);
        EXPECT_FALSE(about.isVisible()) << "key " << key;
    }
}

TEST_F(AboutTest, CentredAtEveryShowingButNotWhenRaised) {
    about.ShowInFront();
    ASSERT_TRUE(about.isVisible());
    EXPECT_EQ(about.pos(), Centred());

    // Moved by the user, then pressed "About" again while open: stays put.
    about.move(7, 9);
    about.ShowInFront();
    EXPECT_EQ(about.pos(), QPoint(7, 9));

    QTest::mouseClick(Child<QPushButton>("Button1"), Qt::LeftButton);
    EXPECT_TRUE(about.isHidden());

    // The window was hidden by OK in between, so this is a new showing and the position 7, 9 is
    // dropped.
    about.ShowInFront();
    EXPECT_EQ(about.pos(), Centred());
    EXPECT_TRUE(messages.isEmpty());
}

struct LinkCase {
    const char* label;
    const char* scheme;
    QUrl url;
    // The complete message expected when nothing can open url; it differs between the browser and
    // the mail client.
    QString failure;
};

const LinkCase kLinks[] = {
    {"Label2", "https", QUrl("https://pellitra.example.org/"), "Unable to start web browser."},
    {"Label3", "mailto", QUrl("mailto:pellitra@example.org"), "Unable to start mail client."},
};

TEST_F(AboutTest, LinksOpenTheirAddresses) {
    for (const LinkCase& link : kLinks) {
        SCOPED_TRACE(link.label);
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(link.scheme, &catcher, "Open");
        QTest::mouseClick(Child<QLabel>(link.label), Qt::LeftButton);
        // Removed while catcher still exists, since the handler refers to an object that is
        // destroyed at the end of this pass.
        QDesktopServices::unsetUrlHandler(link.scheme);
        EXPECT_EQ(catcher.urls, QList<QUrl>{link.url});
    }
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(AboutTest, LinkThatCannotOpenShowsItsMessage) {
    // No opener on PATH; the offscreen platform opens nothing by itself.
    const QTemporaryDir empty;
    // With PATH naming an empty folder, a lookup by program name finds nothing to start.
    const ScopedPath path(empty.path());
    const ScopedEnv browser("BROWSER", nullptr);
    for (const LinkCase& link : kLinks) {
        SCOPED_TRACE(link.label);
        // Each link is compared with its own message alone, so the one from the pass before has to
        // go.
        messages.clear();
        QTest::mouseClick(Child<QLabel>(link.label), Qt::LeftButton);
        EXPECT_EQ(messages, QStringList{link.failure});
    }
}

// The About window on a desktop's dark palette, grabbed as it shows.
class AboutPaletteTest : public AboutTest {
protected:
    static QImage Grab(TFormAbout& window) {
        window.show();
        // One fixed format lets two grabs be compared as whole images and their pixels be read as
        // plain colours.
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Its captions and links read against the window, the links blue and
    // underlined as links are, and every pixel of the logo's lettering reads.
    static void ExpectReadable(TFormAbout& window) {
        const QImage shown = Grab(window);
        const QRgb background = window.palette().color(QPalette::Window).rgb();
        const struct {
            const char* name;
            bool link;
        } texts[] = {{"Label1", false}, {"Label5", false}, {"Label2", true}, {"Label3", true}};
        for (const auto& t : texts) {
            SCOPED_TRACE(t.name);
            const auto* label = Find<QLabel>(&window, t.name);
            const QImage area = shown.copy(QRect(label->mapTo(&window, QPoint()), label->size()));
            // The contrast below is measured against the palette's window colour, so that colour
            // must really be what lies behind the text.
            EXPECT_EQ(MostCommon(area), background);
            const auto [text, drawn] = StrongestPixel(area, background);
            EXPECT_GT(drawn, 20) << "no text drawn";
            EXPECT_GE(Contrast(text, background), 4.5) << std::hex << text;
            if (!t.link)
                continue;
            // A link has to look blue, not merely readable: on a dark palette a light grey would
            // pass the contrast check but has no dominant blue.
            EXPECT_GT(qBlue(text), std::max(qRed(text), qGreen(text))) << std::hex << text;
            // Strokes of letters give short runs, so a run of four fifths of the text's width
            // points to an underline: a text 100 pixels wide needs 80 pixels side by side.
            EXPECT_GE(LongestReadableRun(area, background),
                      label->fontMetrics().horizontalAdvance(label->text()) * 4 / 5)
                << "no underline";
        }

        const auto* logo = Find<QLabel>(&window, "Image1");
        const QImage design = QImage(":/about-logo.png").convertToFormat(QImage::Format_ARGB32);
        // The loops below read both images at the same x and y, which only matches pixel for pixel
        // while the label is exactly as large as the picture.
        ASSERT_EQ(logo->size(), design.size());
        const QPoint at = logo->mapTo(&window, QPoint());
        int lettering = 0;
        int faint = 0;
        for (int y = 0; y < design.height(); ++y) {
            for (int x = 0; x < design.width(); ++x) {
                // qRgb has full alpha, so this picks the opaque pixels of the lettering's grey and
                // passes over blended edges and other colours.
                if (design.pixel(x, y) != qRgb(0x20, 0x20, 0x20))
                    continue;
                ++lettering;
                // The comparison adds 1 for a pixel below 4.5:1 and 0 otherwise.
                faint += Contrast(shown.pixel(at + QPoint(x, y)), background) < 4.5;
            }
        }
        // Guards the check after it: with no lettering found, zero faint pixels would prove
        // nothing.
        EXPECT_GT(lettering, 1000);
        EXPECT_EQ(faint, 0) << "of " << lettering << " pixels of the lettering";
    }

    // The longest row of pixels that read at 4.5:1 side by side: an
    // underline, where one is drawn.
    static int LongestReadableRun(const QImage& area, QRgb background) {
        int longest = 0;
        for (int y = 0; y < area.height(); ++y) {
            int run = 0;
            for (int x = 0; x < area.width(); ++x) {
                // A faint pixel sets the run back to 0, and each row starts afresh, so pixels of
                // different rows are not joined.
                run = Contrast(area.pixel(x, y), background) >= 4.5 ? run + 1 : 0;
                longest = std::max(longest, run);
            }
        }
        return longest;
    }

    // Built after the base class's about window and destroyed before it.
    ScopedPalette palette;
};

// Grey as the desktop's dark theme has it, and a dark blue that the links
// are hardest to read on; the window open before the change and one opened
// after it.
TEST_F(AboutPaletteTest, TextsLinksAndLogoReadOnADarkPalette) {
    for (const QColor colour : {QColor(0x32, 0x32, 0x32), QColor(0x1a, 0x1f, 0x4a)}) {
        SCOPED_TRACE(colour.name().toStdString());
        ScopedPalette::Set(DarkPalette(colour));
        ASSERT_TRUE(pellitra::IsDark(about.palette()));
        // This window was made before the palette changed, so it has to follow the change; opened
        // below starts out with the dark palette.
        ExpectReadable(about);
        TFormAbout opened;
        ExpectReadable(opened);
    }
}

TEST_F(AboutPaletteTest, LightPaletteShowsTheDesignPixelForPixel) {
    const auto* logo = Child<QLabel>("Image1");
    EXPECT_EQ(logo->pixmap().toImage(), QPixmap(":/about-logo.png").toImage());
    const QImage light = Grab(about);
    ScopedPalette::Set(DarkPalette(QColor(0x32, 0x32, 0x32)));
    // Shows that the grab does react to the palette; otherwise the equality after Restore could
    // hold for a window that ignores it.
    ASSERT_FALSE(Grab(about) == light);
    palette.Restore();
    EXPECT_TRUE(Grab(about) == light);
    for (const char* name : {"Label2", "Label3"})
        EXPECT_EQ(Child<QLabel>(name)->palette().color(QPalette::WindowText), QColor(Qt::blue))
            << name;
}

// A temporary folder for PATH, holding stand-in mixers that leave a mark
// when started.
class StandInPrograms {
public:
    // ASSERT_TRUE returns from this function alone, so a caller goes on after a failed open, with
    // the failure recorded.
    void AddProgram(const QString& name) {
        QFile script(dir.filePath(name));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script creates an empty file named after itself plus ".ran", next to itself, which
        // is the mark that Ran looks for.
        script.write("#!/bin/sh\n: > \"$0.ran\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Waits for the detached program; the deadline only guards against a hang.
    bool Ran(const QString& name) const {
        const QString mark = dir.filePath(name + ".ran");
        // Looks every 20 ms for up to 30 s, since a detached program gives no signal when it has
        // run.
        for (QDeadlineTimer deadline(30000); !deadline.hasExpired(); QThread::msleep(20))
            if (QFile::exists(mark))
                return true;
        return false;
    }

    QTemporaryDir dir;
};

class MixerTest : public ::testing::Test, protected StandInPrograms {
protected:
    QToolButton button;
};

TEST_F(MixerTest, FirstMixerOnPathIsFoundAndStarted) {
    struct Case {
        QStringList installed;
        QString found;
    };
    // The cases together fix the order of preference: pavucontrol, then pavucontrol-qt, then
    // pwvucontrol, whatever the order of installing.
    const Case cases[] = {
        {{"pavucontrol"}, "pavucontrol"},
        {{"pwvucontrol", "pavucontrol-qt"}, "pavucontrol-qt"},
        {{"pwvucontrol", "pavucontrol", "pavucontrol-qt"}, "pavucontrol"},
        {{"pwvucontrol"}, "pwvucontrol"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found.toStdString());
        QTemporaryDir caseDir;
        // Gives each case an empty folder, free of earlier scripts and marks; the folder swapped
        // out is removed with caseDir at the end of the pass.
        dir.swap(caseDir);
        for (const QString& name : c.installed)
            AddProgram(name);
        const ScopedPath path(dir.path());

        const QString mixer = pellitra::FindMixer();
        EXPECT_EQ(mixer, dir.filePath(c.found));
        QToolButton shortcut;
        // Hidden beforehand, so that the check below proves SetUpMixerButton showed it.
        shortcut.hide();
        pellitra::SetUpMixerButton(&shortcut, mixer);
        EXPECT_FALSE(shortcut.isHidden());
        EXPECT_EQ(shortcut.text(), "Sound mixer");
        EXPECT_EQ(shortcut.toolTip(), "Volume Control");

        pellitra::StartMixer(mixer);
        EXPECT_TRUE(Ran(c.found));
    }
}

TEST_F(MixerTest, NoMixerLeavesTheButtonHidden) {
    AddProgram("sndvol"); // not one of ours
    const ScopedPath path(dir.path());
    const QString mixer = pellitra::FindMixer();
    EXPECT_TRUE(mixer.isEmpty());
    // Starts from the hidden state: an empty mixer path must leave the button as it is, not show
    // it.
    button.hide();
    pellitra::SetUpMixerButton(&button, mixer);
    EXPECT_TRUE(button.isHidden());
}

TEST_F(MixerTest, ButtonTakesTheThemeIconOrShowsItsCaptionAlone) {
    AddProgram("pavucontrol");
    const ScopedPath path(dir.path());
    const QString mixer = pellitra::FindMixer();

    // No theme holds the icon: caption alone.
    pellitra::SetUpMixerButton(&button, mixer);
    EXPECT_TRUE(button.icon().isNull());
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextOnly);

    // A theme with the program's icon.
    const QString theme = dir.filePath("icons/pellitra-test");
    // The theme's folder name, the name set below and the directory listed in index.theme have to
    // agree for Qt to find the icon.
    ASSERT_TRUE(QDir().mkpath(theme + "/16x16/apps"));
    QFile index(theme + "/index.theme");
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=pellitra-test\nDirectories=16x16/apps\n\n"
                "[16x16/apps]\nSize=16\nType=Fixed\n");
    index.close();
    QImage picture(16, 16, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    // The picture carries the program's file name, which ties the icon to the mixer found on PATH.
    ASSERT_TRUE(picture.save(theme + "/16x16/apps/pavucontrol.png"));
    const QStringList savedPaths = QIcon::themeSearchPaths();
    const QString savedTheme = QIcon::themeName();
    QIcon::setThemeSearchPaths({dir.filePath("icons")});
    QIcon::setThemeName("pellitra-test");

    // A fresh button, so neither icon nor style can be left over from the caption-only case.
    QToolButton themed;
    pellitra::SetUpMixerButton(&themed, mixer);
    EXPECT_FALSE(themed.icon().isNull());
    EXPECT_EQ(themed.iconSize(), QSize(16, 16));
    EXPECT_EQ(themed.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

    // Reached even if an expectation above fails, as EXPECT does not leave the test; the ASSERT
    // checks all come before the theme is changed.
    QIcon::setThemeSearchPaths(savedPaths);
    QIcon::setThemeName(savedTheme);
}

// The About button and the mixer shortcut on the real main window.
// The window finds its mixer as it is made: on this test's own PATH.
class WindowAboutTest : public WindowFixture, protected StandInPrograms {
protected:
    // OnCreate puts off making the window, which leaves a test time to add programs first.
    WindowAboutTest() : WindowFixture(QLocale::c(), When::OnCreate) {}
    // Hides the base class's Create in order to pass this test's own folder.
    void Create() { WindowFixture::Create(dir.path()); }
};

TEST_F(WindowAboutTest, AboutButtonShowsTheWindowWithoutModality) {
    Create();
    TFormAbout about;
    // Clicks on the button act on this local window, so it has to exist for as long as the test
    // clicks.
    form->SetAboutWindow(&about);
    auto* button = Child<QPushButton>("BitBtn1");
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(about.isVisible());
    EXPECT_FALSE(about.isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(about.pos(), CentredOn(about.screen()->geometry(), about.frameGeometry().size()));
    // Away from the centre, so that a second click which centred the window again would be
    // noticed.
    about.move(3, 4);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(about.pos(), QPoint(3, 4));
    ExpectNoMessages();
}

// A screen reader says that a window opened, and window lists hold it: both
// windows reach it in Qt's role for a window (a frame on AT-SPI), named by
// their titles, with their controls below them.
TEST_F(WindowAboutTest, BothWindowsReachAssistiveTechnologyAsWindows) {
    Create();
    TFormAbout about;
    about.show();
    const struct {
        QWidget* window;
        const char* title;
        QWidget* control;
    } windows[] = {
        {form.get(), "Pellitra", Child<QPushButton>("StartButton")},
        {&about, "About", Find<QPushButton>(&about, "Button1")},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.title);
        QAccessibleInterface* const window = QAccessible::queryAccessibleInterface(w.window);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->role(), QAccessible::Window);
        EXPECT_EQ(window->text(QAccessible::Name), w.title);
        QAccessibleInterface* const control = QAccessible::queryAccessibleInterface(w.control);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->role(), QAccessible::Button);
        QAccessibleInterface* up = control->parent();
        // Climbs from the control until it meets the window or runs out of parents; in the second
        // case up is null and the comparison fails.
        while (up && up != window)
            up = up->parent();
        EXPECT_EQ(up, window) << "the control is not below its window";
    }
}

TEST_F(WindowAboutTest, MixerOnPathGetsAButtonThatStartsIt) {
    // Has to come before Create, because the window looks for its mixer while it is being made.
    AddProgram("pavucontrol");
    Create();
    auto* mixer = Child<QToolButton>("SndVolButton");
    EXPECT_TRUE(mixer->isVisible());
    EXPECT_EQ(mixer->text(), "Sound mixer");
    EXPECT_EQ(mixer->toolTip(), "Volume Control");
    QTest::mouseClick(mixer, Qt::LeftButton);
    EXPECT_TRUE(Ran("pavucontrol"));
}

TEST_F(WindowAboutTest, NoMixerOnPathNoButton) {
    // The folder is still empty here, so the window finds no mixer.
    Create();
    EXPECT_FALSE(Child<QToolButton>("SndVolButton")->isVisible());
}

} // namespace

#include "about_test.moc"
