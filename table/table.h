#pragma once

#include <QString>

class QFont;
class QTableWidget;

// The measurement table's logic over the grid alone, so it runs without the
// main window. Cells are addressed (column, row) as the grid's headings read.
namespace pellitra {

inline constexpr int kTableColumns = 5;
inline constexpr int kTableRows = 8; // heading row included

// Shows row 0 and column 0 in the grid's header views, in the given font, so
// they stay in view as the grid scrolls. The cells keep their texts, and
// every later write to them shows in the headers too.
void FixHeadings(QTableWidget* grid, const QFont& font);

// Row 0: an empty corner, then the four column headings.
void WriteTableHeadings(QTableWidget* grid);

// Fills row nextRow with its number and the four box texts as given, and
// returns the row that the next capture fills. From the eighth capture on the
// grid grows so that the new row shows.
int CaptureRow(QTableWidget* grid, int nextRow, const QString& lFreqText, const QString& edit1Text,
               const QString& rFreqText, const QString& edit2Text);

// Empties the data cells of rows 1 to 7 (column 0 keeps its numbers), drops
// the rows beyond them, and returns the row the next capture fills.
int ClearTable(QTableWidget* grid);

// Rows 1 to nextRow - 1: fields separated by TAB, every row ended by a lone CR.
QString ClipboardText(const QTableWidget* grid, int nextRow);

// Puts text on the clipboard; an empty text leaves the clipboard as it was.
void CopyToClipboard(const QString& text);

} // namespace pellitra
