#include "platform/messages.h"
#include "synth/buffer.h"
#include "synth/units.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"
#include "ui/trace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

using namespace pellitra::test;
using pellitra::Channel;

namespace {

constexpr QRgb kRed = qRgb(0xFF, 0, 0);
constexpr QRgb kBlue = qRgb(0, 0, 0xFF);
constexpr QRgb kWhite = qRgb(0xFF, 0xFF, 0xFF);
constexpr QRgb kBlack = qRgb(0, 0, 0);

// The dots of the background, written out from its description.
std::set<std::pair<int, int>> ExpectedDots() {
    std::set<std::pair<int, int>> dots;
    const int ticks[] = {25, 69, 113, 157, 201, 245, 289, 333, 377};
    int start = 0;
    for (int end : {24, 68, 112, 156, 200, 244, 288, 332, 376, 399}) {
        for (int x = start; x <= end; x += 3)
            dots.insert({x, 63});
        start = end + 2;
    }
    for (int y = 2; y <= 62; y += 3)
        dots.insert({201, y});
    for (int y = 64; y <= 127; y += 3)
        dots.insert({201, y});
    for (int x : ticks)
        for (int y : {59, 62, 64, 67})
            dots.insert({x, y});
    for (int y : {2, 17, 32, 47, 79, 94, 109, 124})
        for (int x : {198, 201, 204})
            dots.insert({x, y});
    return dots;
}

class TraceTest : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        layer = form->findChild<pellitra::TraceLayer*>("FImage");
        ASSERT_NE(layer, nullptr);
    }
    void TearDown() override {
        WindowFixture::TearDown();
        ExpectNoMessages();
    }

    // The trace area as the window shows it: background and layer together.
    QImage Shown() const {
        const QImage window = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return window.copy(QRect(layer->mapTo(form.get(), QPoint()), layer->size()));
    }

    // Every column shows each trace at its own sample's row and nowhere beyond
    // the rows its neighbouring frames reach; blue lies over red. The
    // rasteriser may miss a line's own end pixel or run one past it, hence
    // the slack of one row.
    void ExpectTraces(const QImage& shown) const {
        const auto row = [](int frame, int channel) { return buf[2 * frame + channel] >> 1; };
        for (int x = 0; x < shown.width(); ++x) {
            SCOPED_TRACE(x);
            for (int channel : {0, 1}) {
                const QRgb colour = channel ? kBlue : kRed;
                int lo = row(x, channel), hi = lo;
                for (int n : {x - 1, x + 1}) {
                    if (n >= 0) {
                        lo = std::min(lo, row(n, channel));
                        hi = std::max(hi, row(n, channel));
                    }
                }
                bool atOwnRow = false;
                for (int y = row(x, channel) - 1; y <= row(x, channel) + 1; ++y) {
                    const QRgb p = shown.pixel(x, std::clamp(y, 0, shown.height() - 1));
                    atOwnRow = atOwnRow || p == colour || p == kBlue;
                }
                EXPECT_TRUE(atOwnRow) << "channel " << channel;
                for (int y = 0; y < shown.height(); ++y) {
                    if (shown.pixel(x, y) == colour) {
                        EXPECT_TRUE(y >= lo - 1 && y <= hi + 1)
                            << "channel " << channel << " row " << y;
                    }
                }
            }
        }
    }

    pellitra::TraceLayer* layer = nullptr;
};

TEST_F(TraceTest, BothChannelsDrawnColumnByColumn) {
    EXPECT_EQ(pellitra::width, 403);
    {
        SCOPED_TRACE("as created: 1000 Hz on both, blue almost all over red");
        const QImage shown = Shown();
        ExpectTraces(shown);
        int red = 0, blue = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                red += shown.pixel(x, y) == kRed;
                blue += shown.pixel(x, y) == kBlue;
            }
        }
        EXPECT_LT(red, blue) << red << " red, " << blue << " blue";
    }
    const struct {
        double leftFreq, leftPhase;
        int leftAmp;
        double rightFreq, rightPhase;
        int rightAmp;
    } cases[] = {{440, 0, 126, 3000, 1.0, 40}, {20000, 0, 126, 1, 3.0, 1}, {0, 0, 90, 700, 0, 126}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.leftFreq);
        pellitra::FillChannel(Channel::Left, c.leftFreq, c.leftPhase, c.leftAmp);
        form->MRepaint();
        pellitra::FillChannel(Channel::Right, c.rightFreq, c.rightPhase, c.rightAmp);
        form->MRepaint();
        const QImage shown = Shown();
        ExpectTraces(shown);
        // The red trace shows where it is apart from the blue one.
        int redColumns = 0;
        for (int x = 0; x < shown.width(); ++x) {
            bool red = false;
            for (int y = 0; y < shown.height(); ++y)
                red = red || shown.pixel(x, y) == kRed;
            redColumns += red;
        }
        EXPECT_GT(redColumns, 100);
    }
}

TEST_F(TraceTest, BackgroundDotsAndPanelShowThrough) {
    const QImage& picture = form->findChild<pellitra::TraceBackground*>("BgImage")->Picture();
    ASSERT_EQ(picture.size(), QSize(402, 128));
    const auto dots = ExpectedDots();
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 402; ++x)
            ASSERT_EQ(picture.pixel(x, y), dots.count({x, y}) ? kBlack : kWhite) << x << "," << y;

    // Flat traces on row 100 leave the upper dots and the axes uncovered.
    pellitra::FillChannel(Channel::Left, 0, 0, 73);
    pellitra::FillChannel(Channel::Right, 0, 0, 73);
    form->MRepaint();
    const QImage shown = Shown();
    ASSERT_EQ(shown.pixel(0, 100), kBlue);
    const struct {
        int x, y;
        QRgb colour;
    } samples[] = {{0, 63, kBlack},    {24, 63, kBlack},  {25, 63, kWhite},   {26, 63, kBlack},
                   {399, 63, kBlack},  {401, 63, kWhite}, {25, 59, kBlack},   {377, 67, kBlack},
                   {201, 2, kBlack},   {201, 63, kWhite}, {201, 127, kBlack}, {198, 17, kBlack},
                   {204, 124, kBlack}, {199, 17, kWhite}, {100, 20, kWhite}};
    for (const auto& s : samples)
        EXPECT_EQ(shown.pixel(s.x, s.y), s.colour) << s.x << "," << s.y;
    const QRgb panel = form->palette().color(QPalette::Window).rgb();
    for (int x = 0; x < 402; ++x)
        ASSERT_EQ(shown.pixel(x, 128), panel) << x;

    // A palette changed while the window is open reaches the last row too.
    const QPalette saved = QApplication::palette();
    QApplication::setPalette(QPalette(QColor(0x30, 0x30, 0x30), QColor(0x30, 0x30, 0x30)));
    QApplication::processEvents();
    const QRgb dark = Shown().pixel(200, 128);
    QApplication::setPalette(saved);
    QApplication::processEvents();
    EXPECT_EQ(dark, qRgb(0x30, 0x30, 0x30));
    EXPECT_EQ(Shown().pixel(200, 128), panel);
}

// The layer paints the background under its traces itself, so a redraw
// repaints the layer alone: not the panels, the background or the window.
TEST_F(TraceTest, ARedrawPaintsOnlyTheLayer) {
    struct PaintSpy : QObject {
        QStringList painted;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted << watched->objectName();
            return false;
        }
    } spy;
    QApplication::processEvents();
    qApp->installEventFilter(&spy);
    pellitra::FillChannel(Channel::Left, 440, 0, 100);
    form->MRepaint();
    QApplication::processEvents();
    qApp->removeEventFilter(&spy);
    EXPECT_EQ(spy.painted.join(u' ').toStdString(), "FImage");
}

TEST_F(TraceTest, NothingDrawnWithoutBuffer) {
    form->close();
    ASSERT_FALSE(buf);
    form->MRepaint();
    const QImage& canvas = layer->Canvas();
    ASSERT_EQ(canvas.size(), QSize(402, 129));
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            ASSERT_EQ(qAlpha(canvas.pixel(x, y)), 0) << x << "," << y;
}

// The window on a screen of twice the pixel ratio beside one at 1x, as the
// window_test_2x run gives it: the trace keeps its lines where the 1x
// picture has them, one device pixel wide, where that picture scaled up
// would show them two wide; the background is scaled by whole pixels.
class TraceScaleTest : public TraceTest {
protected:
    void SetUp() override {
        for (QScreen* s : QGuiApplication::screens())
            (s->devicePixelRatio() == 2 ? twice : once) = s;
        if (!once || !twice)
            GTEST_SKIP() << "needs a screen at 1x and one at 2x (the window_test_2x run)";
        TraceTest::SetUp();
    }

    // The trace area as the window shows it on the screen, in device pixels.
    QImage ShownOn(QScreen* screen) const {
        form->move(screen->geometry().center() - form->rect().center());
        QApplication::processEvents();
        EXPECT_EQ(form->devicePixelRatioF(), screen->devicePixelRatio());
        return form->grab(QRect(layer->mapTo(form.get(), QPoint()), layer->size()))
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    QScreen* once = nullptr;
    QScreen* twice = nullptr;
};

bool IsTrace(QRgb p) {
    return p == kRed || p == kBlue;
}

// Whether any pixel of the image within the rectangle is a trace's.
bool TraceWithin(const QImage& image, const QRect& area) {
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (IsTrace(image.pixel(x, y)))
                return true;
    return false;
}

TEST_F(TraceScaleTest, TwiceTheRatioSameLinesOneDevicePixelWide) {
    const struct Case {
        const char* name;
        double leftFreq, leftPhase;
        double rightFreq, rightPhase;
        int amplitude;
    } cases[] = {
        {"flat: red on row 27, blue on row 100", 0, pellitra::kPi, 0, 0, 73},
        {"440 Hz and 3000 Hz", 440, 0, 3000, 1.0, 126},
        {"steep: 5000 Hz and 7000 Hz", 5000, 0, 7000, 2.0, 126},
    };
    const QRgb panel = form->palette().color(QPalette::Window).rgb();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pellitra::FillChannel(Channel::Left, c.leftFreq, c.leftPhase, c.amplitude);
        pellitra::FillChannel(Channel::Right, c.rightFreq, c.rightPhase, c.amplitude);
        form->MRepaint();
        const QImage single = ShownOn(once);
        const QImage doubled = ShownOn(twice);
        ASSERT_EQ(doubled.size(), single.size() * 2);

        int singleTrace = 0, doubledTrace = 0, misplaced = 0, missing = 0, smoothed = 0;
        for (int y = 0; y < doubled.height(); ++y) {
            for (int x = 0; x < doubled.width(); ++x) {
                const QRgb p = doubled.pixel(x, y);
                smoothed += !IsTrace(p) && p != kBlack && p != kWhite && p != panel;
                if (!IsTrace(p))
                    continue;
                ++doubledTrace;
                // A rasteriser may step one pixel earlier or later at 2x.
                misplaced += !TraceWithin(single, QRect(x / 2 - 1, y / 2 - 1, 3, 3));
            }
        }
        for (int y = 0; y < single.height(); ++y) {
            for (int x = 0; x < single.width(); ++x) {
                if (!IsTrace(single.pixel(x, y)))
                    continue;
                ++singleTrace;
                missing += !TraceWithin(doubled, QRect(2 * x - 1, 2 * y - 1, 4, 4));
            }
        }
        EXPECT_EQ(misplaced, 0) << "trace pixels at 2x where the 1x picture has none";
        EXPECT_EQ(missing, 0) << "trace pixels at 1x that 2x does not show";
        EXPECT_EQ(smoothed, 0) << "colours that neither picture has";
        // A 1x picture scaled up fills every 2x2 block it touches; thin lines
        // fill few, where they cross or run steeply.
        int wholeBlocks = 0;
        for (int y = 0; y < doubled.height(); y += 2)
            for (int x = 0; x < doubled.width(); x += 2)
                wholeBlocks += IsTrace(doubled.pixel(x, y)) && IsTrace(doubled.pixel(x + 1, y)) &&
                               IsTrace(doubled.pixel(x, y + 1)) &&
                               IsTrace(doubled.pixel(x + 1, y + 1));
        EXPECT_LT(4 * wholeBlocks, doubledTrace / 4) << doubledTrace << " trace pixels";
        // Twice as long and as wide again would be four times as many.
        EXPECT_LT(doubledTrace, singleTrace * 5 / 2) << singleTrace << " at 1x";
        // Each dot a whole 2x2 block, where no trace lies over it.
        for (const auto& [x, y] : ExpectedDots()) {
            for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)}) {
                const QRgb p = doubled.pixel(QPoint(2 * x, 2 * y) + d);
                if (!IsTrace(p)) {
                    EXPECT_EQ(p, kBlack) << x << "," << y;
                }
            }
        }
    }
    // Flat: each device column has each trace on exactly one device row.
    pellitra::FillChannel(Channel::Left, 0, pellitra::kPi, 73);
    pellitra::FillChannel(Channel::Right, 0, 0, 73);
    form->MRepaint();
    const QImage flat = ShownOn(twice);
    for (int x = 0; x < flat.width(); ++x) {
        std::vector<int> red, blue;
        for (int y = 0; y < flat.height(); ++y) {
            if (flat.pixel(x, y) == kRed)
                red.push_back(y);
            if (flat.pixel(x, y) == kBlue)
                blue.push_back(y);
        }
        ASSERT_EQ(red, std::vector<int>{54}) << x;
        ASSERT_EQ(blue, std::vector<int>{200}) << x;
    }
}

} // namespace
