#include "ui/trace.h"

#include <QPainter>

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
