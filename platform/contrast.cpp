#include "platform/contrast.h"

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QSlider>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>

namespace pellitra {
namespace {

// An sRGB channel, 0 to 1, made linear.
double Linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

bool IsDarkColour(const QColor& colour) {
    return colour.lightnessF() < 0.5;
}

double RelativeLuminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

// Draws a slider as the application's style does, but recolours its tick
// marks on a dark palette: the style's ticks are drawn alone onto a layer
// of their own and filled with a readable tone, so they keep the style's
// shape and places whatever style it is.
class VisibleTicksStyle : public QProxyStyle {
public:
    explicit VisibleTicksStyle(QObject* owner) { setParent(owner); }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_Slider || !slider || !(slider->subControls & SC_SliderTickmarks) ||
            !IsDark(slider->palette)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QStyleOptionSlider rest = *slider;
        rest.subControls &= ~SC_SliderTickmarks;
        QProxyStyle::drawComplexControl(control, &rest, painter, widget);

        QStyleOptionSlider ticks = *slider;
        ticks.subControls = SC_SliderTickmarks;
        const qreal ratio = painter->device()->devicePixelRatioF();
        QImage layer(slider->rect.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter marks(&layer);
            marks.translate(-slider->rect.topLeft());
            QProxyStyle::drawComplexControl(control, &ticks, &marks, widget);
            marks.setCompositionMode(QPainter::CompositionMode_SourceIn);
            const QColor background = slider->palette.color(QPalette::Window);
            marks.fillRect(slider->rect, ReadableOn(slider->palette.color(QPalette::Mid),
                                                    background, kMarkContrast));
        }
        painter->drawImage(slider->rect.topLeft(), layer);
    }
};

} // namespace

bool IsDark(const QPalette& palette) {
    return IsDarkColour(palette.color(QPalette::Window));
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& colour, const QColor& background, double ratio) {
    const QColor end = IsDarkColour(background) ? QColor(Qt::white) : QColor(Qt::black);
    const QColor from = colour.toRgb();
    // 64 steps: fine enough that the tone found is barely past the ratio.
    constexpr int kSteps = 64;
    for (int step = 0; step <= kSteps; ++step) {
        const double t = static_cast<double>(step) / kSteps;
        const QColor mixed =
            QColor::fromRgbF(static_cast<float>(from.redF() + (end.redF() - from.redF()) * t),
                             static_cast<float>(from.greenF() + (end.greenF() - from.greenF()) * t),
                             static_cast<float>(from.blueF() + (end.blueF() - from.blueF()) * t));
        if (ContrastRatio(mixed, background) >= ratio)
            return mixed;
    }
    return end;
}

QStyle* NewVisibleTicksStyle(QObject* owner) {
    return new VisibleTicksStyle(owner);
}

} // namespace pellitra
