#pragma once
// Colours that stay readable on a dark palette: the contrast rule that
// readable text is judged by, and the windows' design colours, marks and
// pictures kept to it.

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QPixmap>

#include <utility>
#include <vector>

class QEvent;
class QLabel;
class QWidget;

namespace pellitra {

// Text that readers can read against its background, at the least.
inline constexpr double kTextContrast = 4.5;
// A mark that is not text, such as a slider's tick or a check box's frame.
inline constexpr double kMarkContrast = 3.0;

// A window colour of less than half lightness: the desktop's dark theme.
bool IsDark(const QPalette& palette);

// The contrast ratio of two colours, 1 to 21, from their relative luminance.
double ContrastRatio(const QColor& a, const QColor& b);

// colour itself where it has the ratio against background; otherwise colour
// moved towards white on a dark background (black on a light one), no
// further than it takes to reach the ratio, so that red stays a red.
QColor ReadableOn(const QColor& colour, const QColor& background, double ratio);

// Keeps a window's design readable on a dark palette, from the start and
// whenever the palette changes while it runs: the labels whose palette the
// design sets (its coloured captions and links) get a readable tone of
// their colour, the pictures given a readable tone of their ink, and the
// sliders' ticks and the edges of their handles and of the check boxes'
// boxes are drawn again in a tone that stands out. On a light palette every
// colour, picture and pixel is the design's. Belongs to the window, made
// once its controls are.
class DarkPaletteFit : public QObject {
public:
    explicit DarkPaletteFit(QWidget* window);

    // A label's picture, whose ink (one colour, and what is drawn close to
    // it) is redrawn in a readable tone on a dark palette.
    void AddPicture(QLabel* label, const QColor& ink);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Picture {
        QLabel* label;
        QPixmap design;
        QColor ink;
    };

    void Fit();

    QWidget* window;
    std::vector<std::pair<QLabel*, QPalette>> labels;
    std::vector<Picture> pictures;
};

} // namespace pellitra
