#include "platform/contrast.h"

#include <QCheckBox>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStyleOption>
#include <QStyleOptionSlider>

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

// The tone of a mark that must stand out of the window's panel.
QColor MarkTone(const QPalette& palette) {
    return ReadableOn(palette.color(QPalette::Mid), palette.color(QPalette::Window), kMarkContrast);
}

// What draw paints, alone on a clear layer over area, at the painter's
// pixel ratio.
template <class Draw> QImage DrawnAlone(const QPainter& painter, const QRect& area, Draw draw) {
    const qreal ratio = painter.device()->devicePixelRatioF();
    QImage layer(area.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    QPainter onLayer(&layer);
    onLayer.translate(-area.topLeft());
    draw(&onLayer);
    return layer;
}

// Every pixel drawn on the layer, in tone.
void FillInTone(QImage& layer, const QColor& tone) {
    QPainter onLayer(&layer);
    onLayer.setCompositionMode(QPainter::CompositionMode_SourceIn);
    onLayer.fillRect(QRectF(QPointF(), layer.deviceIndependentSize()), tone);
}

// Only the outer edge of what is drawn on the layer, its solid pixels that
// touch a clear one, in tone: a frame in the style's own shape.
void EdgeInTone(QImage& layer, const QColor& tone) {
    const QImage shape = layer.copy();
    const auto solid = [&shape](int x, int y) {
        return x >= 0 && y >= 0 && x < shape.width() && y < shape.height() &&
               qAlpha(reinterpret_cast<const QRgb*>(shape.constScanLine(y))[x]) >= 128;
    };
    const QRgb rgb = tone.rgb();
    for (int y = 0; y < layer.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < layer.width(); ++x) {
            const bool edge = solid(x, y) && (!solid(x - 1, y) || !solid(x + 1, y) ||
                                              !solid(x, y - 1) || !solid(x, y + 1));
            line[x] =
                edge ? qPremultiply(qRgba(qRed(rgb), qGreen(rgb), qBlue(rgb), qAlpha(line[x]))) : 0;
        }
    }
}

// The controls' own option set-up, which they keep protected: a member
// named through a derived class is still the control's.
struct SliderAccess : QSlider {
    using QSlider::initStyleOption;
};
struct CheckBoxAccess : QCheckBox {
    using QCheckBox::initStyleOption;
};

// A slider's tick marks filled in tone, and its handle's edge.
void PaintMarks(QPainter& painter, const QSlider& slider, const QColor& tone) {
    QStyleOptionSlider option;
    (slider.*&SliderAccess::initStyleOption)(&option);
    const auto alone = [&](QStyle::SubControl part) {
        option.subControls = part;
        return DrawnAlone(painter, slider.rect(), [&](QPainter* onLayer) {
            slider.style()->drawComplexControl(QStyle::CC_Slider, &option, onLayer, &slider);
        });
    };
    if (slider.tickPosition() != QSlider::NoTicks) {
        QImage ticks = alone(QStyle::SC_SliderTickmarks);
        FillInTone(ticks, tone);
        painter.drawImage(QPoint(), ticks);
    }
    QImage handle = alone(QStyle::SC_SliderHandle);
    EdgeInTone(handle, tone);
    painter.drawImage(QPoint(), handle);
}

// A check box's box edged in tone.
void PaintMarks(QPainter& painter, const QCheckBox& box, const QColor& tone) {
    QStyleOptionButton option;
    (box.*&CheckBoxAccess::initStyleOption)(&option);
    option.rect = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    // Room for a style that draws its box a little past its rectangle.
    constexpr int kBleed = 2;
    const QRect area = option.rect.adjusted(-kBleed, -kBleed, kBleed, kBleed);
    QImage edge = DrawnAlone(painter, area, [&](QPainter* onLayer) {
        box.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, onLayer, &box);
    });
    EdgeInTone(edge, tone);
    painter.drawImage(area.topLeft(), edge);
}

// How far each channel of a pixel may be from the ink's and still be ink:
// at its edges the ink is blended with what it is drawn over.
constexpr int kInkReach = 48;

// picture with its ink in tone, each pixel keeping its alpha.
QImage Reinked(const QImage& picture, const QColor& ink, const QColor& tone) {
    QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb from = ink.rgb();
    const QRgb to = tone.rgb();
    const auto near = [](int a, int b) { return std::abs(a - b) <= kInkReach; };
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) != 0 && near(qRed(p), qRed(from)) && near(qGreen(p), qGreen(from)) &&
                near(qBlue(p), qBlue(from)))
                line[x] = qRgba(qRed(to), qGreen(to), qBlue(to), qAlpha(p));
        }
    }
    return out;
}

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

DarkPaletteFit::DarkPaletteFit(QWidget* window) : QObject(window), window(window) {
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->testAttribute(Qt::WA_SetPalette))
            labels.emplace_back(label, label->palette());
    for (QWidget* control : window->findChildren<QWidget*>())
        if (qobject_cast<QSlider*>(control) || qobject_cast<QCheckBox*>(control))
            control->installEventFilter(this);
    window->installEventFilter(this);
    if (IsDark(window->palette()))
        Fit();
}

void DarkPaletteFit::AddPicture(QLabel* label, const QColor& ink) {
    pictures.push_back({label, label->pixmap(), ink});
    if (IsDark(window->palette()))
        Fit();
}

bool DarkPaletteFit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window) {
        if (event->type() == QEvent::PaletteChange)
            Fit();
        return false;
    }
    auto* control = static_cast<QWidget*>(watched);
    if (event->type() != QEvent::Paint || !IsDark(control->palette()))
        return false;
    // The control paints itself as ever, then its marks go over that. A
    // style of our own would do it too, but a control under a style sheet
    // loses its inherited font when its style is set.
    watched->event(event);
    QPainter painter(control);
    const QColor tone = MarkTone(control->palette());
    if (const auto* slider = qobject_cast<const QSlider*>(control))
        PaintMarks(painter, *slider, tone);
    else if (const auto* box = qobject_cast<const QCheckBox*>(control))
        PaintMarks(painter, *box, tone);
    return true;
}

void DarkPaletteFit::Fit() {
    // A glyph's edges are blended with the panel, so its strongest pixels
    // come out a shade weaker than its colour: aim past the rule.
    constexpr double kGlyphContrast = kTextContrast + 0.5;
    const bool dark = IsDark(window->palette());
    const QColor background = window->palette().color(QPalette::Window);
    for (const auto& [label, design] : labels) {
        QPalette shown = design;
        if (dark) {
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                shown.setColor(group, QPalette::WindowText,
                               ReadableOn(design.color(group, QPalette::WindowText), background,
                                          kGlyphContrast));
            }
        }
        label->setPalette(shown);
    }
    for (const Picture& picture : pictures) {
        picture.label->setPixmap(
            dark ? QPixmap::fromImage(Reinked(picture.design.toImage(), picture.ink,
                                              ReadableOn(picture.ink, background, kGlyphContrast)))
                 : picture.design);
    }
}

} // namespace pellitra
