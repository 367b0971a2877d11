#pragma once

// Windows under a dark palette: WCAG's contrast, written out here again so
// that a fault in the program's own cannot pass its own test, the panel and
// the strongest pixel of a grab, and a desktop's dark palette.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QPalette>

#include <algorithm>
#include <cmath>
#include <map>

namespace pellitra::test {

inline double Luminance(QRgb pixel) {
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) +
           0.0722 * linear(qBlue(pixel));
}

inline double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a) + 0.05;
    const double lb = Luminance(b) + 0.05;
    return std::max(la, lb) / std::min(la, lb);
}

// The colour that most pixels of an area have.
inline QRgb MostCommon(const QImage& area) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            ++counts[area.pixel(x, y)];
    return std::max_element(counts.begin(), counts.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
}

// The pixel of area that stands out most from background, and how many
// pixels differ from it at all.
struct Strongest {
    QRgb pixel;
    int drawn;
};
inline Strongest StrongestPixel(const QImage& area, QRgb background) {
    Strongest s{background, 0};
    for (int y = 0; y < area.height(); ++y) {
        for (int x = 0; x < area.width(); ++x) {
            const QRgb p = area.pixel(x, y);
            s.drawn += p != background;
            if (Contrast(p, background) > Contrast(s.pixel, background))
                s.pixel = p;
        }
    }
    return s;
}

inline QPalette DarkPalette(const QColor& window) {
    QPalette dark(window, window);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, window.darker(120));
    return dark;
}

// The application's palette, put back when this goes; the palette reaches
// the widgets through the event queue, so each change is delivered at once.
class ScopedPalette {
public:
    ScopedPalette() : saved(QApplication::palette()) {}
    ~ScopedPalette() { Set(saved); }
    ScopedPalette(const ScopedPalette&) = delete;
    ScopedPalette& operator=(const ScopedPalette&) = delete;

    static void Set(const QPalette& palette) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
    }
    void Restore() const { Set(saved); }

private:
    QPalette saved;
};

} // namespace pellitra::test
