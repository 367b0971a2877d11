#pragma once
// Colours that stay readable on a dark palette: the contrast rule that
// readable text is judged by, and slider ticks that keep showing.

#include <QColor>

class QObject;
class QPalette;
class QStyle;

namespace pellitra {

// Text that readers can read against its background, at the least.
inline constexpr double kTextContrast = 4.5;
// A mark that is not text, such as a slider's tick.
inline constexpr double kMarkContrast = 3.0;

// A window colour of less than half lightness: the desktop's dark theme.
bool IsDark(const QPalette& palette);

// The contrast ratio of two colours, 1 to 21, from their relative luminance.
double ContrastRatio(const QColor& a, const QColor& b);

// colour itself where it has the ratio against background; otherwise colour
// moved towards white on a dark background (black on a light one), no
// further than it takes to reach the ratio, so that red stays a red.
QColor ReadableOn(const QColor& colour, const QColor& background, double ratio);

// A style for sliders that draws their tick marks in a tone that reads on a
// dark palette, and draws as the application's style does on a light one.
// It belongs to owner, which must outlive the sliders that use it.
QStyle* NewVisibleTicksStyle(QObject* owner);

} // namespace pellitra
