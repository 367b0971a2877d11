#include "ui/trace.h"

#include "synth/format.h"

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

QImage& TraceLayer::Canvas() {
    // Drawn on before the window is first shown, when no resize event has
    // arrived yet; the window is fixed, so this allocates once.
    if (canvas.size() != size()) {
        canvas = QImage(size(), QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
    }
    return canvas;
}

void TraceLayer::Draw(const unsigned char* block, int columns) {
    QImage& picture = Canvas();
    picture.fill(Qt::transparent);
    if (block) {
        const int frames = std::clamp(columns, 0, static_cast<int>(kBlockFrames));
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing, false);
        // Right on top of left where the two cross.
        DrawChannel(painter, QColor(0xFF, 0x00, 0x00), block, frames, Channel::Left);
        DrawChannel(painter, QColor(0x00, 0x00, 0xFF), block, frames, Channel::Right);
    }
    update();
}

void TraceLayer::DrawChannel(QPainter& painter, const QColor& colour, const unsigned char* block,
                             int frames, Channel channel) const {
    // One pixel per frame, the sample scaled to the picture's 128 rows, 0 at
    // the top: an 8-bit sample is halved.
    static_assert(kBytesPerSample == 1, "a sample is read as one byte");
    constexpr int kRowBits = 7;
    QPolygon points(frames);
    for (int i = 0; i < frames; ++i) {
        const unsigned char sample = block[SampleIndex(static_cast<std::size_t>(i), channel)];
        points[i] = QPoint(i, sample >> (kBitsPerSample - kRowBits));
    }
    // A flat cap leaves out each line's end point, like a pen moved from point
    // to point; the next line starts there.
    painter.setPen(QPen(colour, 0, Qt::SolidLine, Qt::FlatCap));
    painter.drawPolyline(points);
}

void TraceLayer::Over(const TraceBackground* background) {
    under = background;
    backdrop = QImage();
    setAttribute(Qt::WA_OpaquePaintEvent, under != nullptr);
}

void TraceLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (under) {
        // What the background widget would show: its picture from the
        // top-left corner, the window's face where the picture ends. Made
        // once, in the window's own format: the two-colour picture would be
        // converted again at every paint.
        if (backdrop.size() != size()) {
            backdrop = QImage(size(), QImage::Format_RGB32);
            backdrop.fill(palette().window().color());
            QPainter(&backdrop).drawImage(0, 0, under->Picture());
        }
        painter.drawImage(0, 0, backdrop);
    }
    painter.drawImage(0, 0, Canvas());
}

} // namespace pellitra
