#pragma once

#include "synth/format.h"

#include <QImage>
#include <QPolygon>
#include <QWidget>

namespace pellitra {
// Frames a trace is drawn through, one more than the trace layer's columns:
// FormCreate measures it once from the layer's clip rectangle, and MRepaint
// reads it, both on the interface thread. In a namespace so that no
// QWidget::width() can hide it.
extern int width;

// The fixed picture under the traces: dotted axes with their ticks, drawn
// from the top-left corner; whatever it does not cover shows the panel.
class TraceBackground : public QWidget {
    Q_OBJECT
public:
    explicit TraceBackground(QWidget* parent = nullptr);

    const QImage& Picture() const { return picture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture;
};

// The layer the traces are drawn on. It keeps its own picture, transparent
// wherever nothing is drawn, so the background shows through.
class TraceLayer : public QWidget {
    Q_OBJECT
public:
    explicit TraceLayer(QWidget* parent = nullptr);

    // The background this layer lies on, of the same bounds. The layer then
    // paints it under the traces itself and is opaque, so that a redraw of
    // the traces repaints this one widget, not the panels and window beneath.
    void Over(const TraceBackground* background);

    // Draws both channels' traces of a block (synth/format.h) from its first
    // frame, one column a frame for the given number of frames, and shows
    // them; a frame past the right edge only ends the last line. No block, no
    // traces.
    void Draw(const unsigned char* block, int columns);

    // The traces as drawn, at the layer's size and the device pixel ratio of
    // its window: at 2x a trace line is one device pixel wide.
    const QImage& Canvas();
    // The canvas's clip rectangle; its right edge is exclusive, one past the
    // last column.
    QRect ClipRect() const { return rect(); }
    int ClipRight() const { return ClipRect().x() + ClipRect().width(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    static QPolygon Trace(const unsigned char* block, int frames, Channel channel);
    void Render();

    // Both channels' points, one a frame, kept so that the traces can be
    // drawn again at another device pixel ratio.
    QPolygon left;
    QPolygon right;
    QImage canvas;
    const TraceBackground* under = nullptr;
    QImage backdrop; // under's picture on the face colour, as painted
};

} // namespace pellitra
