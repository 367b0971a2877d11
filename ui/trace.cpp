#include "ui/trace.h"

#include "synth/format.h"

#include <QEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace pellitra {

int width = 0;

TraceBackground::TraceBackground(QWidget* parent)
    : QWidget(parent), picture(QStringLiteral(":/trace-background.xbm")) {}

void TraceBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture);
}

TraceLayer::TraceLayer(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

const QImage& TraceLayer::Canvas() {
    // Drawn before the window is first shown, when no resize event has
    // arrived yet, and again when the window moves to a screen of another
    // pixel ratio; the window is fixed, so this allocates once a screen.
    const qreal ratio = devicePixelRatioF();
    if (canvas.size() != size() * ratio || canvas.devicePixelRatio() != ratio)
        Render();
    return canvas;
}

void TraceLayer::Draw(const unsigned char* block, int columns) {
    const int frames = block ? std::clamp(columns, 0, static_cast<int>(kBlockFrames)) : 0;
    left = Trace(block, frames, Channel::Left);
    right = Trace(block, frames, Channel::Right);
    Render();
    update();
}

QPolygon TraceLayer::Trace(const unsigned char* block, int frames, Channel channel) {
    // One pixel per frame, the sample scaled to the picture's 128 rows, 0 at
    // the top: an 8-bit sample is halved.
    static_assert(kBytesPerSample == 1, "a sample is read as one byte");
    constexpr int kRowBits = 7;
    QPolygon points(frames);
    for (int i = 0; i < frames; ++i) {
        const unsigned char sample = block[SampleIndex(static_cast<std::size_t>(i), channel)];
        points[i] = QPoint(i, sample >> (kBitsPerSample - kRowBits));
    }
    return points;
}

void TraceLayer::Render() {
    // At a ratio above 1 the painter scales the points, and the cosmetic pen
    // stays one device pixel wide: the lines lie where the 1x picture's lie.
    const qreal ratio = devicePixelRatioF();
    canvas = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // A flat cap leaves out each line's end point, like a pen moved from point
    // to point; the next line starts there. Right on top of left where the
    // two cross.
    painter.setPen(QPen(QColor(0xFF, 0x00, 0x00), 0, Qt::SolidLine, Qt::FlatCap));
    painter.drawPolyline(left);
    painter.setPen(QPen(QColor(0x00, 0x00, 0xFF), 0, Qt::SolidLine, Qt::FlatCap));
    painter.drawPolyline(right);
}

void TraceLayer::Over(const TraceBackground* background) {
    under = background;
    backdrop = QImage();
    setAttribute(Qt::WA_OpaquePaintEvent, under != nullptr);
}

void TraceLayer::changeEvent(QEvent* event) {
    // The face under the picture's last row follows the palette.
    if (event->type() == QEvent::PaletteChange) {
        backdrop = QImage();
        update();
    }
    QWidget::changeEvent(event);
}

void TraceLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (under) {
        // What the background widget would show: its picture from the
        // top-left corner, the window's face where the picture ends. Made
        // once, in the window's own format: the two-colour picture would be
        // converted again at every paint. At a ratio above 1 the picture is
        // scaled by whole device pixels, never smoothed.
        const qreal ratio = devicePixelRatioF();
        if (backdrop.size() != size() * ratio || backdrop.devicePixelRatio() != ratio) {
            backdrop = QImage(size() * ratio, QImage::Format_RGB32);
            backdrop.setDevicePixelRatio(ratio);
            backdrop.fill(palette().window().color());
            QPainter(&backdrop).drawImage(0, 0, under->Picture());
        }
        painter.drawImage(0, 0, backdrop);
    }
    painter.drawImage(0, 0, Canvas());
}

} // namespace pellitra
